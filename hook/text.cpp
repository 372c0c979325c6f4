/*
 * Checks, repairs and builds UTF-8, and trims and splits text at Unicode white space, working on
 * bytes throughout. The check and the repair both rest on one decoding step that judges a single
 * character. The functions that return views copy nothing, so the caller's bytes must outlive the
 * result.
 */
#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr std::string_view replacement_character = "\uFFFD";

constexpr std::string_view white_space[] = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

struct Sequence {
    // At least 1 even for an invalid sequence, so that a loop which skips it moves on.
    std::size_t size;
    bool is_valid;
};

/// The character that `bytes` begins with, or as much of one as is there before it goes wrong.
Sequence first_sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const auto lead = byte(0);
    if (lead < 0x80) return {1, true};
    // 0x80 to 0xBF can only continue a character, and 0xC0 and 0xC1 could only begin overlong
    // forms.
    if (lead < 0xC2 || lead > 0xF4) return {1, false};
    const std::size_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The second byte rules out overlong forms, surrogates and what lies beyond U+10FFFF.
    int lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    int highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // The narrowed range holds for the second byte alone and is widened after it. E2 82 41 stops
    // at index 2 and gives {2, false}, so the repair puts one replacement for E2 82 and keeps the
    // 41.
    for (std::size_t index = 1; index < size; ++index, lowest = 0x80, highest = 0xBF) {
        if (index == bytes.size() || byte(index) < lowest || byte(index) > highest) {
            return {index, false};
        }
    }
    return {size, true};
}

std::size_t valid_length(std::string_view bytes) {
    std::size_t length = 0;
    while (length < bytes.size()) {
        const auto sequence = first_sequence(bytes.substr(length));
        if (!sequence.is_valid) break;
        length += sequence.size;
    }
    return length;
}

std::size_t leading_space_size(std::string_view text) {
    for (const auto space : white_space) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t trailing_space_size(std::string_view text) {
    for (const auto space : white_space) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    return valid_length(bytes) == bytes.size();
}

std::string repair_utf8(std::string_view bytes) {
    std::string text;
    while (true) {
        const auto length = valid_length(bytes);
        text += bytes.substr(0, length);
        if (length == bytes.size()) return text;
        text += replacement_character;
        // valid_length stopped at an invalid sequence, whose size says how many bytes the one
        // replacement stands for.
        bytes.remove_prefix(length + first_sequence(bytes.substr(length)).size);
    }
}

void append_utf8(std::string& text, char32_t character) {
    constexpr char32_t lead_marks[] = {0x00, 0xC0, 0xE0, 0xF0};
    // The number of bytes after the first. U+20AC gives 2: the lead is E0 | 2, and the loop adds
    // 82 and AC, so E2 82 AC.
    int following = (character >= 0x80) + (character >= 0x800) + (character >= 0x10000);
    text += static_cast<char>(lead_marks[following] | character >> (6 * following));
    while (following-- > 0) text += static_cast<char>(0x80 | (character >> (6 * following) & 0x3F));
}

std::string_view trim_start(std::string_view text) {
    while (const auto size = leading_space_size(text)) text.remove_prefix(size);
    return text;
}

std::string_view trim(std::string_view text) {
    while (const auto size = trailing_space_size(text)) text.remove_suffix(size);
    return trim_start(text);
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!(text = trim_start(text)).empty()) {
        // trim_start has left a character that is no space, and no byte inside a valid character
        // can begin one, so going byte by byte is enough.
        std::size_t size = 1;
        while (size < text.size() && leading_space_size(text.substr(size)) == 0) ++size;
        words.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return words;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto end = text.find(separator);
        // With no separator left, npos takes the whole rest. "a,,b" split at ',' gives a, an empty
        // piece and b; empty text gives one empty piece.
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

std::string_view after_last_slash(std::string_view path) {
    return path.substr(path.rfind('/') + 1);  // No slash: npos + 1 is 0.
}

std::string lower_ascii(std::string text) {
    for (char& letter : text) {
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    }
    return text;
}

}  // namespace pelko::hook
