/*
 * Picks out of a text what can be checked against its source, namely quoted passages and words
 * that look technical, and looks each of them up in a message. detail_terms collects the terms in
 * one pass for each kind of quote and one over the words, so a term may occur twice, which does
 * not change the result of is_grounded. bare_word is shared with the check of button labels, which
 * passes its own marks.
 */
#include "core/messages/grounding.h"

#include <algorithm>

#include "base/text.h"

namespace pelko::messages {
namespace {

using Terms = std::vector<std::string_view>;

constexpr std::u32string_view word_marks = U"!\"'(),:;?`‘’“”";
/// Beyond this, two apostrophes with words between them are more likely possessives than quotes.
constexpr size_t single_quoted_phrase_bytes = 40;

void add_quoted(Terms& terms, std::string_view text, std::string_view opener,
                std::string_view closer) {
    // The search goes on behind each closing mark, so equal marks pair up as first with second and
    // third with fourth. An opener without a partner ends the pass.
    while (const auto opened = text::split_first(text, opener)) {
        const auto closed = text::split_first(opened->after, closer);
        if (!closed) return;
        if (!closed->before.empty()) terms.push_back(closed->before);
        text = closed->after;
    }
}

void add_single_quoted(Terms& terms, std::string_view text) {
    const auto is_word_at = [&](size_t at) {
        return at < text.size() && text::is_ascii_alphanumeric(text[at]);
    };
    size_t start = text.npos;
    for (size_t at = text.find('\''); at != text.npos; at = text.find('\'', at + 1)) {
        // The apostrophe of "don't" follows a word and so opens nothing.
        const bool follows_word = at > 0 && is_word_at(at - 1);
        if (start == text.npos) {
            if (!follows_word) start = at + 1;
        } else if (!follows_word || !is_word_at(at + 1)) {
            // The quote ends at an apostrophe that is not between two word characters, so 'don't
            // stop' is read as one quote.
            const auto quoted = text.substr(start, at - start);
            const bool is_prose =
                quoted.size() > single_quoted_phrase_bytes && quoted.contains(' ');
            if (!quoted.empty() && !is_prose) terms.push_back(quoted);
            start = text.npos;
        }
    }
}

bool is_technical(std::string_view word) {
    // A digit is enough even for a word of one character, while a lone "/" or "_" fails the length
    // test below.
    if (std::ranges::any_of(word, text::is_ascii_digit)) return true;
    if (word.size() < 2) return false;
    const size_t dot = word.find('.');
    const bool has_inner_dot = dot != word.npos && dot != 0 && dot + 1 != word.size();
    return has_inner_dot || word.starts_with('#') || word.contains('_') || word.contains('/');
}

}  // namespace

std::string_view bare_word(std::string_view word, std::u32string_view marks) {
    // Full stops go from the end only, so ".env" keeps its dot.
    word = text::trim_end(text::trim(word, marks), U".");
    for (const auto possessive : {"'s", "'S", "’s", "’S"}) {
        if (const auto owner = text::strip_suffix(word, possessive)) return *owner;
    }
    return word;
}

std::vector<std::string_view> detail_terms(std::string_view text) {
    Terms terms;
    add_quoted(terms, text, "\"", "\"");
    add_single_quoted(terms, text);
    add_quoted(terms, text, "`", "`");
    add_quoted(terms, text, "“", "”");
    for (const auto written : text::words(text)) {
        const auto word = bare_word(written, word_marks);
        if (is_technical(word)) terms.push_back(word);
    }
    return terms;
}

bool is_grounded(std::string_view text, std::string_view message) {
    // A text without any detail terms counts as grounded.
    return std::ranges::all_of(detail_terms(text),
                               [&](std::string_view term) { return message.contains(term); });
}

}  // namespace pelko::messages
