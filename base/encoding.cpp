/*
 * Turns byte strings into hexadecimal or Base64 text and back through libsodium. The encoders work
 * out the exact length of the text beforehand. The decoders give nothing where any part of the
 * text is refused, so a caller never gets half a result.
 */
#include "base/encoding.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace pelko {
namespace {

int variant_of(Base64 form) {
    switch (form) {
        case Base64::Standard:
            return sodium_base64_VARIANT_ORIGINAL;
        case Base64::StandardUnpadded:
            return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
        case Base64::UrlUnpadded:
            return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    }
    std::unreachable();
}

const unsigned char* input(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

unsigned char* output(std::string& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

}  // namespace

// libsodium ends the texts with a NUL, for which a std::string has room after its last character.

std::string to_hex(std::string_view bytes) {
    std::string text(bytes.size() * 2, '\0');
    sodium_bin2hex(text.data(), text.size() + 1, input(bytes), bytes.size());
    return text;
}

std::optional<std::string> from_hex(std::string_view text) {
    // Two digits make a byte, so "0aff" gives 2 bytes. A digit left over fails, and so does any
    // other character, since no characters to ignore are named.
    std::string bytes(text.size() / 2, '\0');
    const int status = sodium_hex2bin(output(bytes), bytes.size(), text.data(), text.size(),
                                      nullptr, nullptr, nullptr);
    if (status != 0) return std::nullopt;
    return bytes;
}

std::string to_base64(std::string_view bytes, Base64 form) {
    // The encoded length counts the closing NUL: for 4 bytes in the standard form it is 9, and the
    // text has 8 characters.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant_of(form)) - 1, '\0');
    sodium_bin2base64(text.data(), text.size() + 1, input(bytes), bytes.size(), variant_of(form));
    return text;
}

std::optional<std::string> from_base64(std::string_view text, Base64 form) {
    // libsodium takes a byte beyond ASCII for a digit.
    if (std::ranges::any_of(text, [](char byte) { return byte & 0x80; })) return std::nullopt;
    // Room for the longest result: 7 unpadded characters carry 5 bytes, and 7 / 4 * 3 + 2 is 5.
    // `size` then cuts off what was not filled.
    std::string bytes(text.size() / 4 * 3 + 2, '\0');
    size_t size = 0;
    const int status = sodium_base642bin(output(bytes), bytes.size(), text.data(), text.size(),
                                         nullptr, &size, nullptr, variant_of(form));
    if (status != 0) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

}  // namespace pelko
