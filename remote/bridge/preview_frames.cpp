/*
 * Packs a frame into one sealed, text-encoded box and unpacks it again. Inside the seal lie one
 * byte of kind, four bytes of connection number with the highest first, and the data. Direction
 * and number go into the nonce and the session into the additional data, none of them into the
 * box, so the opener must be told the same three values. seal_frame and open_frame mirror each
 * other and must change together.
 */
#include "remote/bridge/preview_frames.h"

#include <fmt/format.h>

namespace pelko::bridge::preview {
namespace {

constexpr size_t header_bytes = 5;
constexpr std::string_view context = "pelko-preview-v1";

crypto::AeadNonce nonce_of(Direction direction, uint32_t seq) {
    crypto::AeadNonce nonce{};
    nonce[0] = uint8_t(direction);
    // Number 258 sets bytes 10 and 11 to 1 and 2. Both ways share a key, so byte 0 keeps their
    // equal numbers from giving equal nonces.
    for (size_t byte = 0; byte < 4; ++byte) nonce[11 - byte] = uint8_t(seq >> (8 * byte));
    return nonce;
}

std::string additional_data(std::string_view session) {
    return fmt::format("{}{}", context, session);
}

void append_number(std::string& bytes, uint64_t number, size_t size) {
    for (size_t byte = size; byte-- > 0;) bytes.push_back(char(uint8_t(number >> (8 * byte))));
}

uint64_t read_number(std::string_view bytes) {
    uint64_t number = 0;
    for (const char byte : bytes) number = number << 8 | uint8_t(byte);
    return number;
}

}  // namespace

Frame reset_frame(uint32_t connection, const Reset& reason) {
    Frame frame{FrameKind::Reset, connection, {}};
    append_number(frame.data, reason.status, 2);
    // The status takes two bytes, which leaves 32766 for the text.
    frame.data += reason.text.substr(0, largest_data_bytes - 2);
    return frame;
}

std::string seal_frame(const crypto::SecretKey& key, std::string_view session, Direction direction,
                       uint32_t seq, const Frame& frame) {
    std::string text;
    text.reserve(header_bytes + frame.data.size() + crypto::aead_tag_bytes);
    text.push_back(char(frame.kind));
    append_number(text, frame.connection, 4);
    text += frame.data;
    crypto::aead_seal_in_place(key, nonce_of(direction, seq), additional_data(session), text);
    return crypto::encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<Frame> open_frame(const crypto::SecretKey& key, std::string_view session,
                                Direction direction, uint32_t seq, std::string_view box) {
    constexpr size_t largest_box = header_bytes + largest_data_bytes + crypto::aead_tag_bytes;
    // The decoder wants the exact size, which only the length of the text tells.
    const size_t size = box.size() * 3 / 4;
    // 26 bytes make 35 characters, and 35 * 3 / 4 gives 26 again. The lower bound also guarantees
    // the five header bytes that are read below.
    if (size < header_bytes + crypto::aead_tag_bytes || size > largest_box) return std::nullopt;
    std::string text(size, '\0');
    if (!crypto::decode_into(box, {reinterpret_cast<uint8_t*>(text.data()), text.size()})) {
        return std::nullopt;
    }
    if (!crypto::aead_open_in_place(key, nonce_of(direction, seq), additional_data(session),
                                    text)) {
        return std::nullopt;
    }
    // Looked at after opening, when the byte is known to come from a holder of the key.
    const auto kind = FrameKind(uint8_t(text[0]));
    if (kind < FrameKind::Open || kind > FrameKind::End) return std::nullopt;
    return Frame{kind, uint32_t(read_number(std::string_view(text).substr(1, 4))),
                 text.substr(header_bytes)};
}

}  // namespace pelko::bridge::preview
