/*
 * Recognises picture formats by their first bytes and reads numbers of either byte order, with
 * bytes_at keeping every offset in bounds.
 */
#pragma once

#include <cstdint>
#include <ranges>
#include <string_view>

/// Reading the headers of binary files. Nothing is read beyond the end of the bytes.
namespace pelko::media {

inline constexpr std::string_view png_signature = "\x89PNG\r\n\x1A\n";
inline constexpr std::string_view jpeg_signature = "\xFF\xD8\xFF";

// An offset past the end gives an empty view, where substr alone would throw. A count that runs
// past the end is cut short.
constexpr std::string_view bytes_at(std::string_view bytes, size_t offset, size_t count) {
    return offset <= bytes.size() ? bytes.substr(offset, count) : std::string_view();
}

constexpr bool is_gif(std::string_view bytes) {
    return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
}

constexpr bool is_webp(std::string_view bytes) {
    return bytes.starts_with("RIFF") && bytes_at(bytes, 8, 4) == "WEBP";
}

// Holds four bytes at most. The bytes 01 02 give 258 here and 513 in little_endian, which starts
// from the last byte.
constexpr std::uint32_t big_endian(std::string_view bytes, size_t offset, size_t count) {
    std::uint32_t number = 0;
    for (const unsigned char byte : bytes_at(bytes, offset, count)) number = number << 8 | byte;
    return number;
}

constexpr std::uint32_t little_endian(std::string_view bytes, size_t offset, size_t count) {
    std::uint32_t number = 0;
    for (const unsigned char byte : std::views::reverse(bytes_at(bytes, offset, count))) {
        number = number << 8 | byte;
    }
    return number;
}

}  // namespace pelko::media
