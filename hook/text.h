#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::hook {

bool is_utf8(std::string_view bytes);
/// The bytes with every invalid sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
void append_utf8(std::string& text, char32_t character);

/// White space is Unicode's.
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);
std::vector<std::string_view> split_words(std::string_view text);

/// The pieces between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);
std::string_view after_last_slash(std::string_view path);
std::string lower_ascii(std::string text);

template <class Words = std::initializer_list<std::string_view>>
bool is_listed(std::string_view word, const Words& list) {
    return std::ranges::find(list, word) != std::ranges::end(list);
}

/// The number that all of `digits` spells, if a `T` can hold it.
template <class T>
std::optional<T> parse_integer(std::string_view digits, int base = 10) {
    T number{};
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, number, base);
    return result.ec == std::errc{} && result.ptr == end ? std::optional(number) : std::nullopt;
}

/// In lower case, and padded with zeros to `width`.
template <class T>
std::string format_integer(T number, int base = 10, std::size_t width = 0) {
    char digits[sizeof(T) * 8];
    const std::string text(digits, std::to_chars(digits, std::end(digits), number, base).ptr);
    return std::string(width - std::min(width, text.size()), '0') + text;
}

}  // namespace pelko::hook
