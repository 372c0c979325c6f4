#pragma once

// The inner loops that the reader and the writer share.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pelko::json::detail {

/// The bytes that have a short escape, and the letter behind the backslash for each.
constexpr std::string_view escaped_bytes = "\n\"\\\t\r\b\f/";
constexpr std::string_view escape_letters = "n\"\\trbf/";

constexpr std::uint64_t each_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = each_byte * 0x80;

inline std::uint64_t load_word(const char* bytes) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

/// The first quotation mark, backslash or control character in [from, end), or `end`.
inline const char* find_escapable(const char* from, const char* end) {
    // Sets the high bit of the first byte that is below `limit`, and of none before it.
    const auto below = [](std::uint64_t word, unsigned limit) {
        return (word - each_byte * limit) & ~word & high_bits;
    };
    for (; end - from >= 8; from += 8) {
        const auto word = load_word(from);
        const auto found = below(word, ' ') | below(word ^ (each_byte * '"'), 1) |
                           below(word ^ (each_byte * '\\'), 1);
        if (found != 0) return from + std::countr_zero(found) / 8;
    }
    while (from != end && static_cast<unsigned char>(*from) >= ' ' && *from != '"' &&
           *from != '\\') {
        ++from;
    }
    return from;
}

/// How many of the leading bytes are valid UTF-8.
std::size_t valid_utf8_length(std::string_view bytes);

}  // namespace pelko::json::detail
