/*
 * Parses version text into numbers, pre-release and build, and orders the results. Parsing works
 * from the back: the build is cut off first, then the pre-release, and what remains must be three
 * numbers. Comparing runs from the numbers to the build and stops at the first difference.
 */
#include "base/semantic_version.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"

namespace pelko {

namespace {

// Also true for an empty identifier; it is `is_identifier` that refuses those.
bool is_number(std::string_view identifier) {
    return std::ranges::all_of(identifier, text::is_ascii_digit);
}

bool has_leading_zero(std::string_view identifier) {
    return identifier.size() > 1 && identifier.starts_with('0') && is_number(identifier);
}

bool is_identifier(std::string_view identifier) {
    return !identifier.empty() && std::ranges::all_of(identifier, [](char c) {
        return c == '-' || text::is_ascii_alphanumeric(c);
    });
}

/// Cuts off the dotted identifiers after `mark`. False when they are malformed.
bool take_identifiers(std::string_view& version, std::string_view mark, std::string& taken) {
    const auto halves = text::split_first(version, mark);
    // Without the mark there is nothing to cut, and `version` and `taken` stay as they are.
    if (!halves) return true;
    version = halves->before;
    taken = halves->after;
    return std::ranges::all_of(text::split(taken, "."), is_identifier);
}

/// Numbers come before words, and compare by value.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto rank = [](std::string_view identifier) {
        const bool numeric = is_number(identifier);
        // Without leading zeros, the longer number is the larger, so none needs converting and
        // none can overflow: "9" has size 1 and "10" size 2, hence 9 < 10. Words all get size 0
        // and compare as text.
        return std::tuple(!numeric, numeric ? identifier.size() : 0, identifier);
    };
    const auto left = text::split(a, "."), right = text::split(b, ".");
    return std::lexicographical_compare_three_way(
        left.begin(), left.end(), right.begin(), right.end(),
        [&](auto one, auto other) { return rank(one) <=> rank(other); });
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    // The build must go first, as it may hold hyphens: "1.0.0+a-b" has the build "a-b" and no
    // pre-release.
    if (!take_identifiers(text, "+", version.build) ||
        !take_identifiers(text, "-", version.pre_release) ||
        std::ranges::any_of(text::split(version.pre_release, "."), has_leading_zero)) {
        return std::nullopt;
    }
    const auto parts = text::split(text, ".");
    if (parts.size() != version.numbers.size()) return std::nullopt;
    for (size_t at = 0; at < parts.size(); ++at) {
        const auto number = text::parse_number<uint64_t>(parts[at]);
        if (!number || has_leading_zero(parts[at])) return std::nullopt;
        version.numbers[at] = *number;
    }
    return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (const auto order = numbers <=> other.numbers; order != 0) return order;
    // False orders before true, so 1.0.0-rc comes before 1.0.0.
    if (const auto order = pre_release.empty() <=> other.pre_release.empty(); order != 0) {
        return order;
    }
    if (const auto order = compare_identifiers(pre_release, other.pre_release); order != 0) {
        return order;
    }
    return compare_identifiers(build, other.build);
}

}  // namespace pelko
