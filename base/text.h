#pragma once

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// UTF-8 text. A "character" is a Unicode scalar value, "white space" is Unicode's, and an invalid
/// byte counts as one U+FFFD. Returned views point into the argument.
namespace pelko::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct Decoded {
    char32_t character;
    size_t size;  ///< In bytes.
};

/// The first and the last character of a text that is not empty.
Decoded first_char(std::string_view text);
Decoded last_char(std::string_view text);

void append_char(std::string& text, char32_t character);
std::u32string to_chars(std::string_view text);
std::string from_chars(std::u32string_view characters);

bool is_valid_utf8(std::string_view bytes);
/// The bytes with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_whitespace(char32_t character);
bool is_alphabetic(char32_t character);
bool is_numeric(char32_t character);
bool is_alphanumeric(char32_t character);
bool is_control(char32_t character);

/// The columns that a terminal gives the text: two for a wide or full-width character (most of
/// Chinese, Japanese and Korean, and emoji), none for a combining mark or an invisible format
/// character, one for the rest.
size_t display_width(std::string_view text);

constexpr bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_upper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_lower(char32_t c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_letter(char32_t c) {
    return is_ascii_upper(c) || is_ascii_lower(c);
}
constexpr bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_letter(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) {
    return is_ascii_upper(c) ? char(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
/// The same for any of the given characters instead of white space.
std::string_view trim(std::string_view text, std::u32string_view characters);
std::string_view trim_start(std::string_view text, std::u32string_view characters);
std::string_view trim_end(std::string_view text, std::u32string_view characters);

bool is_blank(std::string_view text);
/// The text, unless it is absent or empty.
std::optional<std::string> non_empty(std::optional<std::string_view> text);
/// The trimmed text, unless nothing is left of it.
std::optional<std::string> non_blank(std::optional<std::string_view> text);

std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix);
std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix);

size_t char_count(std::string_view text);
/// At most the first, or the last, `count` characters.
std::string_view first_chars(std::string_view text, size_t count);
std::string_view last_chars(std::string_view text, size_t count);
/// At most the first `count` bytes, cut between characters.
std::string_view first_bytes(std::string_view text, size_t count);

bool is_ascii(std::string_view text);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
/// The text with its first character in upper case.
std::string capitalized(std::string_view text);
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

/// The lines without their "\n" or "\r\n". A final line break begins no further line.
std::vector<std::string_view> lines(std::string_view text);
/// The runs between white space.
std::vector<std::string_view> words(std::string_view text);
/// The pieces between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

struct Halves {
    std::string_view before;
    std::string_view after;
};
/// What stands before and after the first, or the last, separator.
std::optional<Halves> split_first(std::string_view text, std::string_view separator);
std::optional<Halves> split_last(std::string_view text, std::string_view separator);

template <class Range>
std::string join(const Range& pieces, std::string_view separator) {
    std::string joined;
    std::string_view before;
    for (const auto& piece : pieces) {
        joined.append(before).append(piece);
        before = separator;
    }
    return joined;
}

/// The words of the text, one space apart.
std::string collapse_whitespace(std::string_view text);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// The number that the whole text spells.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number number{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

/// As `parse_number`, where the digits may follow a "+".
template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
    const bool has_plus = text.starts_with('+') && !text.starts_with("+-");
    return parse_number<Number>(text.substr(has_plus ? 1 : 0));
}

/// The text as one word of a POSIX shell, in single quotes.
std::string shell_quoted(std::string_view text);

/// The text with each control character, format character, the line and paragraph separators and
/// the backslash written as an escape (`\n`, `\r`, `\t`, `\\`, or `\u` and four hexadecimal digits,
/// twice for the UTF-16 halves of a character beyond U+FFFF) and each invalid sequence as U+FFFD:
/// what it gives holds no line break, nothing that a terminal would take for a command, nothing
/// that reorders or hides the text, and no escape that was not made here.
std::string escaped_controls(std::string_view text);

/// The text with each control character, format character and the line and paragraph separators
/// written as `\u` and four hexadecimal digits (twice beyond U+FFFF), and the rest, backslashes
/// too, as it is. A JSON text, which holds these only inside its strings, so stays the same JSON.
std::string unseen_escaped(std::string_view text);

}  // namespace pelko::text
