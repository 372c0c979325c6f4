/*
 * Walks JSON text from backslash to backslash without parsing it, and puts the escape of U+FFFD in
 * place of each surrogate escape that has no partner. Both escapes are six characters long, so
 * offsets into the text stay the same. Nothing is copied until the first lone surrogate is found.
 */
#include "base/json/lone_surrogates.h"

namespace pelko::json {
namespace {

std::optional<unsigned> hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return unsigned(digit - '0');
    if (digit >= 'a' && digit <= 'f') return unsigned(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F') return unsigned(digit - 'A' + 10);
    return std::nullopt;
}

constexpr std::string_view replacement_escape = "\\ufffd";

/// The UTF-16 unit of the escape `\uXXXX` that begins at `at`, if one does.
std::optional<unsigned> escaped_unit(std::string_view text, size_t at) {
    if (text.substr(at, 2) != "\\u" || at + 6 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (const char digit : text.substr(at + 2, 4)) {
        const auto value = hex_digit_value(digit);
        if (!value) return std::nullopt;
        unit = unit * 16 + *value;
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
    std::string repaired;
    bool has_lone = false;
    size_t copied = 0;
    for (size_t at = 0; at < text.size();) {
        if (text[at] != '\\') {
            ++at;
            continue;
        }
        const auto unit = escaped_unit(text, at);
        if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
            at += 2;  // Any other escape, whose second character may itself be a backslash.
            continue;
        }
        // The escape at `at` took six characters, so `at + 6` is at most the size of the text, as
        // substr requires.
        const auto next = escaped_unit(text, at + 6);
        // The units D83D DE00 are passed over as one pair. In D83D D83D DE00 only the first is
        // replaced, because the second still pairs with the third.
        if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
            at += 12;
            continue;
        }
        repaired.append(text.substr(copied, at - copied)).append(replacement_escape);
        at += 6;
        copied = at;
        has_lone = true;
    }
    if (!has_lone) return std::nullopt;
    return repaired.append(text.substr(copied));
}

}  // namespace pelko::json
