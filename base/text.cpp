/*
 * Decodes, classifies, trims, splits and escapes UTF-8 text without keeping state between calls.
 * Character work steps through the bytes with `first_char` and `last_char`; `drop_leading` and
 * `drop_trailing` add a predicate to them, and trimming, word finding and cutting by character
 * count build on those two. Splitting at a separator goes through `split_first`, and replacing is
 * a split followed by a join. Functions that return views are valid only as long as the caller's
 * bytes, while those that return strings copy. ICU supplies the decoding, the character properties
 * and the case mapping.
 */
#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pelko::text {
namespace {

// UTF-8 needs at most four bytes up to U+10FFFF, so a window of this size holds any single
// character.
constexpr size_t longest_char_bytes = 4;
constexpr std::string_view encoded_replacement = "\uFFFD";

bool is_ascii(char32_t character) {
    return character < 0x80;
}

bool is_continuation(char byte) {
    return (byte & 0xC0) == 0x80;
}

// A decoded U+FFFD is ambiguous: it marks a broken sequence, or the text really contains that
// character. Comparing with its encoded form tells the two apart.
bool begins_invalid(std::string_view text, Decoded first) {
    return first.character == replacement_character && !text.starts_with(encoded_replacement);
}

// Cuts whole characters until the predicate refuses one. The predicate is not called again after
// its first false, which the counting lambda in `first_chars` depends on.
template <class Predicate>
std::string_view drop_leading(std::string_view text, Predicate matches) {
    while (!text.empty()) {
        const auto [character, size] = first_char(text);
        if (!matches(character)) break;
        text.remove_prefix(size);
    }
    return text;
}

// The result keeps the start of the text, so its size is also the offset at which the dropped tail
// begins; `last_chars` uses it that way.
template <class Predicate>
std::string_view drop_trailing(std::string_view text, Predicate matches) {
    while (!text.empty()) {
        const auto [character, size] = last_char(text);
        if (!matches(character)) break;
        text.remove_suffix(size);
    }
    return text;
}

using CaseMapping = void(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*,
                         UErrorCode&);

std::string map_case(std::string_view text, CaseMapping* mapping) {
    std::string mapped;
    // The size is just a capacity hint, since a mapping can change the length of the text.
    icu::StringByteSink<std::string> sink(&mapped, int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name selects the root rules, so "i" becomes "I" whatever language the
    // machine is set to.
    mapping("", 0, icu::StringPiece(text.data(), int32_t(text.size())), sink, nullptr, status);
    return mapped;
}

// `gap` is the length of the separator: "a=b" with position 1 and gap 1 gives "a" and "b". A
// separator at either end leaves an empty half.
std::optional<Halves> halves_at(std::string_view text, size_t position, size_t gap) {
    if (position == text.npos) return std::nullopt;
    return Halves{text.substr(0, position), text.substr(position + gap)};
}

}  // namespace

Decoded first_char(std::string_view text) {
    if (is_ascii(uint8_t(text.front()))) return {char32_t(text.front()), 1};
    int32_t size = 0;
    UChar32 character;
    // The macro moves `size` past the character or the broken sequence, by at least one byte, so
    // loops that remove `size` bytes come to an end.
    U8_NEXT_OR_FFFD(text.data(), size, int32_t(std::min(text.size(), longest_char_bytes)),
                    character);
    return {char32_t(character), size_t(size)};
}

Decoded last_char(std::string_view text) {
    // The last character lies within the last four bytes, so the rest need not be looked at.
    text.remove_prefix(text.size() - std::min(text.size(), longest_char_bytes));
    auto start = int32_t(text.size());
    UChar32 character;
    // The macro moves `start` back to where the character begins. For "a€", four bytes long, it
    // goes from 4 to 1, which gives a size of 3.
    U8_PREV_OR_FFFD(text.data(), 0, start, character);
    return {char32_t(character), text.size() - start};
}

void append_char(std::string& text, char32_t character) {
    // The unsafe macro below checks nothing, so values that UTF-8 cannot encode, surrogates among
    // them, must be replaced first.
    if (character > 0x10FFFF || U_IS_SURROGATE(character)) character = replacement_character;
    char bytes[longest_char_bytes];
    size_t size = 0;
    U8_APPEND_UNSAFE(bytes, size, character);
    text.append(bytes, size);
}

std::u32string to_chars(std::string_view text) {
    std::u32string characters;
    // Each character takes at least one byte, so this is enough for any text.
    characters.reserve(text.size());
    while (!text.empty()) {
        const auto [character, size] = first_char(text);
        characters += character;
        text.remove_prefix(size);
    }
    return characters;
}

std::string from_chars(std::u32string_view characters) {
    std::string text;
    // A lower bound: characters beyond ASCII make the string grow further.
    text.reserve(characters.size());
    for (char32_t character : characters) append_char(text, character);
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Decoded first = first_char(bytes);
        if (begins_invalid(bytes, first)) return false;
        bytes.remove_prefix(first.size);
    }
    return true;
}

// Valid text is copied unchanged. Otherwise the round trip through characters writes each broken
// sequence as U+FFFD: the three bytes 'a', 0xFF, 'b' become five.
std::string lossy_utf8(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : from_chars(to_chars(bytes));
}

bool is_whitespace(char32_t character) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (is_ascii(character)) return character == ' ' || (character >= '\t' && character <= '\r');
    return u_isUWhiteSpace(character);
}

bool is_alphabetic(char32_t character) {
    return is_ascii(character) ? is_ascii_letter(character) : u_isUAlphabetic(character);
}

bool is_numeric(char32_t character) {
    // The mask covers decimal digits, letter numbers and other numbers, so "Ⅷ" and "½" count as
    // well as "7".
    return (U_GET_GC_MASK(character) & U_GC_N_MASK) != 0;
}

bool is_alphanumeric(char32_t character) {
    return is_alphabetic(character) || is_numeric(character);
}

bool is_control(char32_t character) {
    // The second range is DEL and the C1 controls, which lie beyond ASCII.
    return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

// Adds up single characters: "日本" gives 4, and "e" followed by U+0301 gives 1.
size_t display_width(std::string_view text) {
    constexpr auto unseen = U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK;
    size_t columns = 0;
    for (const char32_t character : to_chars(text)) {
        if (is_ascii(character)) {
            columns += 1;
        } else if ((U_GET_GC_MASK(character) & unseen) != 0) {
            // This must come before the width lookup: a combining mark such as U+3099 has the wide
            // property and would otherwise count as two columns.
            continue;
        } else {
            const auto width = u_getIntPropertyValue(character, UCHAR_EAST_ASIAN_WIDTH);
            const bool wide = width == U_EA_WIDE || width == U_EA_FULLWIDTH ||
                              u_hasBinaryProperty(character, UCHAR_EMOJI_PRESENTATION);
            columns += wide ? 2 : 1;
        }
    }
    return columns;
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string_view trim_start(std::string_view text) {
    return drop_leading(text, is_whitespace);
}

std::string_view trim_end(std::string_view text) {
    return drop_trailing(text, is_whitespace);
}

std::string_view trim(std::string_view text, std::u32string_view characters) {
    return trim_end(trim_start(text, characters), characters);
}

std::string_view trim_start(std::string_view text, std::u32string_view characters) {
    return drop_leading(text, [&](char32_t character) { return characters.contains(character); });
}

std::string_view trim_end(std::string_view text, std::u32string_view characters) {
    return drop_trailing(text, [&](char32_t character) { return characters.contains(character); });
}

bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

std::optional<std::string> non_empty(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

std::optional<std::string> non_blank(std::optional<std::string_view> text) {
    // An absent text becomes an empty one, which `non_empty` turns back into nothing.
    return non_empty(trim(text.value_or("")));
}

std::optional<std::string_view> strip_prefix(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    return text.substr(prefix.size());
}

std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return std::nullopt;
    return text.substr(0, text.size() - suffix.size());
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (; !text.empty(); ++count) text.remove_prefix(first_char(text).size);
    return count;
}

std::string_view first_chars(std::string_view text, size_t count) {
    // `count` wraps around once it was zero, which does no harm because `drop_leading` stops at
    // that call. For "añb" and 2, "b" remains and the first three bytes are returned.
    const auto rest = drop_leading(text, [&](char32_t) { return count-- > 0; });
    return text.substr(0, text.size() - rest.size());
}

std::string_view last_chars(std::string_view text, size_t count) {
    return text.substr(drop_trailing(text, [&](char32_t) { return count-- > 0; }).size());
}

std::string_view first_bytes(std::string_view text, size_t count) {
    // Also keeps `text[count]` in range below. With "añ" and 2, that byte continues "ñ", so the
    // cut moves back to 1 and gives "a".
    if (count >= text.size()) return text;
    while (count > 0 && is_continuation(text[count])) --count;
    return text.substr(0, count);
}

bool is_ascii(std::string_view text) {
    // Eight bytes at a time: chat texts are long and nearly always plain.
    std::uint64_t seen = 0;
    for (; text.size() >= 8; text.remove_prefix(8)) {
        std::uint64_t word;
        // Copying avoids an unaligned read, as a view may begin at any address.
        std::memcpy(&word, text.data(), sizeof word);
        seen |= word;
    }
    for (const char byte : text) seen |= static_cast<unsigned char>(byte);
    // The mask picks the top bit of each of the eight bytes; one set bit anywhere in the text
    // survives the OR.
    return (seen & 0x8080808080808080) == 0;
}

std::string to_lower(std::string_view text) {
    // For ASCII the root rules give the same result, so ICU can be skipped.
    if (is_ascii(text)) return ascii_lower(text);
    return map_case(text, &icu::CaseMap::utf8ToLower);
}

std::string to_upper(std::string_view text) {
    // The result can be longer in characters: "ß" becomes "SS".
    return map_case(text, &icu::CaseMap::utf8ToUpper);
}

std::string capitalized(std::string_view text) {
    const auto first = first_chars(text, 1);
    return to_upper(first).append(text.substr(first.size()));
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& byte : lower) byte = ascii_lower(byte);
    return lower;
}

// Bytes beyond ASCII must match exactly, so "É" and "é" differ. Texts of unequal length are never
// equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    // `substr` stops at the end of a short text, and the comparison then fails on the length.
    return equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    while (const auto halves = split_first(text, "\n")) {
        // A "\r" goes only when a "\n" follows it: "a\r\n\nb" gives "a", "" and "b".
        found.push_back(strip_suffix(halves->before, "\r").value_or(halves->before));
        text = halves->after;
    }
    if (!text.empty()) found.push_back(text);
    return found;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    // Trimming first guarantees a non-empty word, so each round shortens the text.
    while (!(text = trim_start(text)).empty()) {
        const auto rest = drop_leading(text, [](char32_t c) { return !is_whitespace(c); });
        found.push_back(text.substr(0, text.size() - rest.size()));
        text = rest;
    }
    return found;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    // An empty separator would be found at position 0 forever, so it yields the whole text as one
    // piece. An empty text gives one empty piece.
    while (const auto halves = separator.empty() ? std::nullopt : split_first(text, separator)) {
        pieces.push_back(halves->before);
        text = halves->after;
    }
    pieces.push_back(text);
    return pieces;
}

std::optional<Halves> split_first(std::string_view text, std::string_view separator) {
    return halves_at(text, text.find(separator), separator.size());
}

std::optional<Halves> split_last(std::string_view text, std::string_view separator) {
    return halves_at(text, text.rfind(separator), separator.size());
}

std::string collapse_whitespace(std::string_view text) {
    return join(words(text), " ");
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again: replacing "aa" by "b" in "aaa" gives "ba". An empty `from` changes nothing.
    return join(split(text, from), to);
}

std::string shell_quoted(std::string_view text) {
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    return '\'' + replace_all(text, "'", R"('\'')") + '\'';
}

namespace {

/// A format character (Unicode's category Cf), or the line or paragraph separator.
bool is_unseen(char32_t character) {
    // ASCII has no such characters, which saves the lookup.
    if (is_ascii(character)) return false;
    return u_charType(static_cast<UChar32>(character)) == U_FORMAT_CHAR || character == U'\u2028' ||
           character == U'\u2029';
}

void append_utf16_escape(std::string& text, char32_t character) {
    constexpr std::string_view hex_digits = "0123456789abcdef";
    const auto append_unit = [&](char32_t unit) {
        text += "\\u";
        for (const int shift : {12, 8, 4, 0}) text += hex_digits[(unit >> shift) & 0xF];
    };
    if (character <= 0xFFFF) return append_unit(character);
    const char32_t beyond = character - 0x10000;
    append_unit(0xD800 + (beyond >> 10));
    append_unit(0xDC00 + (beyond & 0x3FF));
}

}  // namespace

std::string escaped_controls(std::string_view text) {
    // Bytes of 0x80 and up fail this test whether `char` is signed or not, so text beyond ASCII
    // takes the slow path.
    const auto is_plain = [](char byte) { return byte >= 0x20 && byte < 0x7F && byte != '\\'; };
    if (std::ranges::all_of(text, is_plain)) return std::string(text);
    // Besides the controls: the line and paragraph separators, which some readers of a log take
    // for a line break, the format characters, which reorder or hide what stands around them, and
    // the backslash, so that an escape in the result is never the sender's.
    const auto is_escaped = [](char32_t character) {
        return is_control(character) || character == U'\\' || is_unseen(character);
    };
    std::string escaped;
    escaped.reserve(text.size());
    for (const char32_t character : to_chars(text)) {
        if (!is_escaped(character)) {
            append_char(escaped, character);
        } else if (character == '\\') {
            escaped += "\\\\";
        } else if (character == '\n') {
            escaped += "\\n";
        } else if (character == '\r') {
            escaped += "\\r";
        } else if (character == '\t') {
            escaped += "\\t";
        } else {
            append_utf16_escape(escaped, character);
        }
    }
    return escaped;
}

std::string unseen_escaped(std::string_view text) {
    // Unlike in `escaped_controls`, a backslash is plain here.
    const auto is_plain = [](char byte) { return byte >= 0x20 && byte < 0x7F; };
    if (std::ranges::all_of(text, is_plain)) return std::string(text);
    std::string escaped;
    escaped.reserve(text.size());
    for (const char32_t character : to_chars(text)) {
        if (is_control(character) || is_unseen(character)) {
            append_utf16_escape(escaped, character);
        } else {
            append_char(escaped, character);
        }
    }
    return escaped;
}

}  // namespace pelko::text
