/*
 * Checks the detail terms of a button's label against the sentence behind it. Sentence brings the
 * sentence into lower case and cuts it into words once, then tests each term against them. A term
 * with white space must occur as a run of whole words; any other may be a name, a list, references
 * joined by slashes, or a numeric range. The helpers above the class take such words apart and
 * expect lower-case text.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "base/utility.h"
#include "core/messages/grounding.h"
#include "core/messages/prose.h"

namespace pelko::messages {
namespace {

using Parts = std::vector<std::string_view>;

constexpr std::u32string_view word_marks = U"!\"'(),:;?[]`{}–—‘’“”";
constexpr std::u32string_view letters = U"abcdefghijklmnopqrstuvwxyz";
constexpr std::uint64_t widest_spelled_range = 10;

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, text::is_ascii_digit);
}

std::string_view without_emphasis(std::string_view word) {
    const auto is_wrapped_in = [&](std::string_view mark) {
        // The word must be longer than both marks together, so a bare "**" is not unwrapped to
        // nothing.
        return word.size() > 2 * mark.size() && word.starts_with(mark) && word.ends_with(mark);
    };
    const auto unwrap = [&](size_t size) { word = word.substr(size, word.size() - 2 * size); };
    if (is_wrapped_in("*")) unwrap(1);
    if (is_wrapped_in("~~")) unwrap(2);
    // Double underscores stay, so that "__init__" is compared as a whole.
    if (is_wrapped_in("_") && !word.starts_with("__") && !word.ends_with("__")) unwrap(1);
    return word;
}

std::string_view without_marks(std::string_view word) {
    // Taking off one layer can uncover another, so this repeats until the length stays the same:
    // "(**main**)," becomes "*main*" and then "main".
    for (size_t before = 0; before != word.size();) {
        before = word.size();
        word = without_emphasis(bare_word(word, word_marks));
    }
    return word;
}

/// The form in which texts are compared. All that follows works on this form.
std::string normal_form(std::string_view text) {
    // "done—merged" must fall into two words. The en dash stays, because has_range reads it as the
    // dash of a range.
    return text::ascii_lower(text::replace_all(text, "—", " "));
}

Parts tokens(std::string_view text, std::string_view separators) {
    Parts parts;
    for (std::string_view part; !(part = take_token(text, separators)).empty();) {
        parts.push_back(part);
    }
    return parts;
}

/// "#42", "pr#42" or "step08".
struct Numbered {
    std::string_view prefix;
    std::string_view digits;
};

std::optional<Numbered> as_numbered(std::string_view word) {
    auto digits = text::trim_start(word, letters);
    if (digits.starts_with('#')) digits.remove_prefix(1);
    // A bare "42" is no numbered word, since nothing was taken off in front of its digits.
    if (digits.size() == word.size() || !is_digits(digits)) return std::nullopt;
    return Numbered{word.substr(0, word.size() - digits.size()), digits};
}

/// "pr" and "#42" of "pr#42".
std::optional<text::Halves> name_and_number(std::string_view word) {
    const auto numbered = as_numbered(word);
    // "#42" has the prefix "#" alone and so no name to split off; "step08" has no "#".
    if (!numbered || numbered->prefix.size() < 2 || !numbered->prefix.ends_with('#')) return {};
    const size_t hash = numbered->prefix.size() - 1;
    return text::Halves{word.substr(0, hash), word.substr(hash)};
}

/// What "#4" and "#7", "16:9" and "4:3", or "py3.11" and "py3.12" have in common.
std::optional<std::string_view> reference_kind(std::string_view word) {
    // The kind is what stands before the number: "#" for "#4", and "py" for "py3" as well as for
    // "py3.11". A bare "3.11" has none.
    if (const auto numbered = as_numbered(word)) return numbered->prefix;
    if (const auto ratio = text::split_first(word, ":")) {
        if (is_digits(ratio->before) && is_digits(ratio->after)) return ":";
    }
    const auto version = text::trim_start(word, letters);
    if (version.size() == word.size()) return std::nullopt;
    if (!std::ranges::all_of(text::split(version, "."), is_digits)) return std::nullopt;
    return word.substr(0, word.size() - version.size());
}

// The parts must not be empty.
bool are_references_of_one_kind(const Parts& parts) {
    const auto kind = reference_kind(parts.front());
    return kind &&
           std::ranges::all_of(parts, [&](auto part) { return reference_kind(part) == kind; });
}

/// The items of "api+cli". None for "1,000", or for a word that is no list.
Parts listed_items(std::string_view word) {
    auto parts = tokens(word, "&+,");
    return parts.size() < 2 || std::ranges::all_of(parts, is_digits) ? Parts() : parts;
}

/// The items of "#12/#13". None for a path.
Parts slashed_references(std::string_view word) {
    auto parts = text::split(word, "/");
    // "src/main" has no reference kind in its parts and so stays a path.
    return parts.size() >= 2 && are_references_of_one_kind(parts) ? parts : Parts();
}

struct Word {
    std::string_view text;
    bool ends_in_comma = false;

    /// Whether it is that name, or holds it as one of its parts.
    bool has(std::string_view name) const {
        if (text == name) return true;
        // Spares most words the splitting below. Containing the name is not enough: "maintain"
        // contains "main" but has no such part.
        if (!text.contains(name)) return false;
        const auto halves = name_and_number(text);
        return (halves && is_one_of(name, {halves->before, halves->after})) ||
               contains(listed_items(text), name) || contains(slashed_references(text), name);
    }

    bool is_conjunction() const {
        return is_one_of(text, {"&", "+", "/", "and", "or", "with", "plus"});
    }
};

std::vector<Word> words_of(std::string_view sentence) {
    std::vector<Word> words;
    for (std::string_view piece; !(piece = take_token(sentence)).empty();) {
        const auto word = without_marks(piece);
        // The comma is read from the raw piece, because without_marks has removed it from the
        // word. A piece of marks alone is dropped and so does not separate its neighbours.
        if (!word.empty()) words.push_back({word, piece.ends_with(',')});
    }
    return words;
}

/// Whether `has` finds the name, be it as "pr#42" or as "pr" and "#42".
bool finds_name(std::string_view name, const auto& has) {
    // What `has` searches decides how far apart the halves may stand: the whole sentence in names,
    // a single word in lists_in_order.
    if (has(name)) return true;
    const auto halves = name_and_number(name);
    return halves && has(halves->before) && has(halves->after);
}

class Sentence {
public:
    explicit Sentence(std::string_view text) : text_(normal_form(text)), words_(words_of(text_)) {}
    // The words point into text_, so a copy would hold views into the other object's string.
    Sentence(const Sentence&) = delete;

    bool backs(std::string_view term) const {
        if (std::ranges::any_of(text::to_chars(term), text::is_whitespace))
            return has_phrase(normal_form(term));
        const auto word = text::ascii_lower(without_marks(term));
        // The whole word is tried first, so a path that the sentence spells out is found before
        // anything is split.
        return names(word) || has_list(listed_items(word)) || names_all(slashed_references(word)) ||
               has_range(word);
    }

private:
    bool has(std::string_view name) const {
        return std::ranges::any_of(words_, [&](const Word& word) { return word.has(name); });
    }

    bool names(std::string_view name) const {
        return finds_name(name, [&](std::string_view part) { return has(part); });
    }

    bool names_all(const Parts& parts) const {
        return !parts.empty() && std::ranges::all_of(parts, [&](auto part) { return names(part); });
    }

    bool has_phrase(std::string_view phrase) const {
        // A phrase without words is not backed, as the search then returns an empty range.
        return !std::ranges::search(words_, words_of(phrase), {}, &Word::text, &Word::text).empty();
    }

    bool has_list(const Parts& items) const {
        // Also turns away a word that is no list, whose items are empty.
        if (!names_all(items)) return false;
        const auto are_unrelated = [&](std::string_view a, std::string_view b) {
            return !lists_in_order(a, b) && !lists_in_order(b, a);
        };
        // References such as "#4+#7" may stand anywhere in the sentence. Other items need each
        // neighbouring pair listed together, in either order, so "api+cli" is not backed by "api
        // breaks cli".
        return are_references_of_one_kind(items) ||
               std::ranges::adjacent_find(items, are_unrelated) == items.end();
    }

    /// Whether `second` comes right after `first`, or later with a comma or conjunction between.
    bool lists_in_order(std::string_view first, std::string_view second) const {
        bool has_begun = false;
        bool follows_first = false;
        bool is_joined = false;
        for (const Word& word : words_) {
            const auto in_word = [&](std::string_view name) { return word.has(name); };
            const bool is_first = finds_name(first, in_word);
            // Tested before this word changes the state, so only what came earlier counts as a
            // join. In "api, docs and cli" the comma after "api" joins it to "cli"; in "api+cli"
            // one word holds both.
            if (finds_name(second, in_word) && (is_first || follows_first || is_joined))
                return true;
            is_joined |= has_begun && word.is_conjunction();
            // Stands between the two joins on purpose: a conjunction must come after the first
            // name, but the comma may be attached to that name itself.
            has_begun |= is_first;
            is_joined |= has_begun && word.ends_in_comma;
            follows_first = is_first;
        }
        return false;
    }

    bool has_range(std::string_view word) const {
        // Must outlive the views in `ends`.
        const auto hyphenated = text::replace_all(word, "–", "-");
        const auto ends = tokens(hyphenated, "-");
        if (ends.size() != 2) return false;

        // A bare number has an empty prefix. An end that is no number at all fails to parse below.
        const auto from = as_numbered(ends[0]).value_or(Numbered{.digits = ends[0]});
        const auto to = as_numbered(ends[1]).value_or(Numbered{.digits = ends[1]});
        const auto low = text::parse_number<std::uint64_t>(from.digits);
        const auto high = text::parse_number<std::uint64_t>(to.digits);
        if (from.prefix != to.prefix || !low || !high || *low >= *high) return false;
        // The sentence may write the range itself, with either dash.
        if (has(text::join(ends, "-")) || has(text::join(ends, "–"))) return true;

        // Bare numbers such as "3-5" are not looked up one by one, and neither is a range wider
        // than ten steps: "#1-#11" still is, "#1-#12" is not.
        if (from.prefix.empty() || *high - *low > widest_spelled_range) return false;
        for (std::uint64_t step = 0; step <= *high - *low; ++step) {
            // The width of the first number keeps leading zeros: "step08-step10" asks for
            // "step08", "step09" and "step10".
            if (!names(fmt::format("{}{:0{}}", from.prefix, *low + step, from.digits.size())))
                return false;
        }
        return true;
    }

    // Declared before words_, because members are initialised in this order and the words are cut
    // from this string.
    const std::string text_;
    const std::vector<Word> words_;
};

}  // namespace

bool label_backed_by_sentence(std::string_view label, std::string_view sentence) {
    // A blank label has no terms and would otherwise pass the test below, as a label of ordinary
    // words does.
    if (text::is_blank(label)) return false;
    const Sentence backing(sentence);
    return std::ranges::all_of(detail_terms(text::trim(label)),
                               [&](std::string_view term) { return backing.backs(term); });
}

}  // namespace pelko::messages
