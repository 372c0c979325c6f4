#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Bytes as text. Byte strings are `std::string`s throughout.
namespace pelko {

template <size_t size>
std::string_view as_bytes(const std::array<uint8_t, size>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), size};
}

/// Lower-case hexadecimal.
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view text);

enum class Base64 { Standard, StandardUnpadded, UrlUnpadded };

std::string to_base64(std::string_view bytes, Base64 form = Base64::Standard);
/// Strict: white space, wrong padding and stray trailing bits are refused.
std::optional<std::string> from_base64(std::string_view text, Base64 form = Base64::Standard);

}  // namespace pelko
