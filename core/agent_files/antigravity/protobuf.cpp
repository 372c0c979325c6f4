/*
 * Decodes protobuf's wire format into a flat list of numbered fields, with no schema to say what
 * each one means. Reading consumes the input from the front and gives up on the whole message at
 * the first field that does not fit. Nested messages stay plain bytes until a getter asks for
 * them, and are then read by the same function. Stored bytes are views, so the input has to
 * outlive the message and every message taken from it.
 */
#include "core/agent_files/antigravity/protobuf.h"

#include "base/text.h"

namespace pelko::antigravity_files {
namespace {

// The low three bits of a field's key. Types that are not named here, such as groups, make the
// whole message unreadable.
enum class WireType { Varint = 0, Fixed64 = 1, Delimited = 2, Fixed32 = 5 };

// Seven bits a byte, lowest first, with the top bit set on all but the last: AC 02 gives 0x2C + (2
// << 7) = 300. Gives nothing when the input ends midway or ten bytes bring no end, and the bytes
// looked at are consumed even then.
std::optional<uint64_t> take_varint(std::string_view& bytes) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
        const auto byte = uint8_t(bytes.front());
        bytes.remove_prefix(1);
        value |= uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80) return value;
    }
    return std::nullopt;
}

// The count is compared with what is left before anything is cut off, so a length that claims too
// much takes nothing. An absent count passes through, which lets a failed `take_varint` be handed
// straight in.
std::optional<std::string_view> take_bytes(std::string_view& bytes, std::optional<uint64_t> count) {
    if (!count || *count > bytes.size()) return std::nullopt;
    const auto taken = bytes.substr(0, *count);
    bytes.remove_prefix(*count);
    return taken;
}

}  // namespace

std::optional<ProtoMessage> ProtoMessage::read(std::string_view bytes) {
    ProtoMessage message;
    while (!bytes.empty()) {
        // A key that cannot be read becomes 0, and so falls under the same refusal as field number
        // 0, which protobuf does not allow.
        const uint64_t key = take_varint(bytes).value_or(0);
        const uint64_t number = key >> 3;
        if (number == 0) return std::nullopt;

        const auto keep = [&](auto value) {
            if (value) message.fields_.push_back({number, *value});
            return value.has_value();
        };
        const auto type = WireType(key & 7);
        // The bytes 08 96 01 have key 8, so number 1 and type 0, with the value 150. For a
        // delimited field the inner call takes the length off first, and `take_bytes` then sees
        // the shortened input through the same reference. Fixed-width values are stepped over but
        // not kept, so no getter finds them.
        const bool is_read =
            (type == WireType::Varint && keep(take_varint(bytes))) ||
            (type == WireType::Delimited && keep(take_bytes(bytes, take_varint(bytes)))) ||
            (type == WireType::Fixed64 && take_bytes(bytes, 8)) ||
            (type == WireType::Fixed32 && take_bytes(bytes, 4));
        if (!is_read) return std::nullopt;
    }
    return message;
}

template <class T>
std::vector<T> ProtoMessage::values(uint64_t number) const {
    std::vector<T> found;
    for (const Field& field : fields_) {
        const T* value = std::get_if<T>(&field.value);
        if (value && field.number == number) found.push_back(*value);
    }
    return found;
}

std::optional<uint64_t> ProtoMessage::varint(uint64_t number) const {
    // When a number occurs more than once, the first varint wins.
    const auto found = values<uint64_t>(number);
    return found.empty() ? std::nullopt : std::optional(found.front());
}

std::string ProtoMessage::text(uint64_t number) const {
    // Skips values that are not valid UTF-8, and copies the one it returns, so the text may
    // outlive the input.
    for (const auto bytes : values<std::string_view>(number)) {
        if (text::is_valid_utf8(bytes)) return std::string(bytes);
    }
    return {};
}

std::optional<ProtoMessage> ProtoMessage::message(uint64_t number) const {
    auto found = messages(number);
    return found.empty() ? std::nullopt : std::optional(std::move(found.front()));
}

ProtoMessage ProtoMessage::message_or_empty(uint64_t number) const {
    return message(number).value_or(ProtoMessage());
}

std::vector<ProtoMessage> ProtoMessage::messages(uint64_t number) const {
    std::vector<ProtoMessage> found;
    // Keeps the order of the input and drops values that do not parse. A value of no bytes does
    // parse, as an empty message.
    for (const auto bytes : values<std::string_view>(number)) {
        if (auto inner = read(bytes)) found.push_back(*std::move(inner));
    }
    return found;
}

}  // namespace pelko::antigravity_files
