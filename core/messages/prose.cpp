/*
 * Cuts text into sentences, tokens, code spans, or a heading and its rest, and shortens or hashes
 * it. The functions that split return views into the caller's text, which must outlive them; those
 * that add an ellipsis return strings of their own. Sentences and tokens are taken off the front
 * until nothing is left.
 */
#include "core/messages/prose.h"

#include "base/hash.h"
#include "base/text.h"

namespace pelko::messages {

std::string shorten_with_ellipsis(std::string_view text, size_t limit) {
    if (text::first_chars(text, limit).size() == text.size()) return std::string(text);
    // The ellipsis takes one of the `limit` characters; the test for 0 keeps `limit - 1` from
    // wrapping round.
    return std::string(text::first_chars(text, limit > 0 ? limit - 1 : 0)).append(ellipsis);
}

std::vector<std::string_view> split_sentences(std::string_view text) {
    std::vector<std::string_view> sentences;
    while (!text::is_blank(text)) {
        sentences.push_back(first_sentence(text));
        text.remove_prefix(sentences.back().size());
    }
    return sentences;
}

std::string_view first_sentence(std::string_view text) {
    constexpr std::string_view end_marks = ".!?";
    for (size_t mark = text.find_first_of(end_marks); mark != text.npos;
         mark = text.find_first_of(end_marks, mark + 1)) {
        const auto sentence = text.substr(0, mark + 1);
        const auto after = text.substr(mark + 1);
        // A mark inside a word ends nothing: "Use 1.5 now. Then" is cut after "now.", not after
        // "1.".
        const bool ends_here =
            after.empty() || text::is_whitespace(text::first_char(after).character);
        if (ends_here && text::trim(sentence).size() > 1) return sentence;  // Not for a lone mark.
    }
    return text;
}

std::string_view take_token(std::string_view& text, std::string_view separators) {
    size_t start = 0;
    size_t end = 0;
    while (end < text.size()) {
        const auto [character, size] = text::first_char(text.substr(end));
        if (text::is_whitespace(character) || separators.contains(text[end])) {
            if (start < end) break;
            // Both ends move together over leading separators: ",a b" with "," gives "a" and
            // leaves " b".
            start += size;
        }
        end += size;
    }
    const auto token = text.substr(start, end - start);
    text.remove_prefix(end);
    return token;
}

std::vector<TextPart> split_code_spans(std::string_view text) {
    std::vector<TextPart> parts;
    size_t around = 0;
    for (size_t open = text.find('`'); open != text.npos; open = text.find('`', open + 1)) {
        const auto close = text.find_first_of("`\n", open + 1);
        if (close == text.npos || text[close] != '`') continue;
        if (around < open) parts.push_back({text.substr(around, open - around)});
        parts.push_back({text.substr(open + 1, close - open - 1), true});
        around = close + 1;
        // Going on after the closing backtick keeps it from opening the next span.
        open = close;
    }
    if (around < text.size()) parts.push_back({text.substr(around)});
    return parts;
}

CutText split_at_word_boundary(std::string_view text) {
    constexpr size_t longest_head = 90;
    constexpr size_t shortest_head = 46;
    const auto characters = text::to_chars(text::first_chars(text, longest_head + 1));
    if (characters.size() <= longest_head) return {.head = std::string(text)};

    // Index 90 is the 91st character, so white space there allows a full head of 90. With none
    // from there down to 46, the word itself is cut at 90.
    size_t cut = longest_head;
    while (cut >= shortest_head && !text::is_whitespace(characters[cut])) --cut;
    const auto head = text::first_chars(text, cut >= shortest_head ? cut : longest_head);
    const auto tidy_head = text::trim_end(text::trim_end(text::trim_end(head), U",-:;<–—"));
    // Counted from the untrimmed head, so marks dropped before the ellipsis do not come back in
    // the tail.
    return {.head = std::string(tidy_head).append(ellipsis),
            .tail = std::string(text::trim(text.substr(head.size())))};
}

std::string short_text_hash(std::string_view message) {
    constexpr size_t digits = 16;
    return sha256_hex(text::trim(message)).substr(0, digits);
}

}  // namespace pelko::messages
