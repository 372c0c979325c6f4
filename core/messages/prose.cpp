#include "core/messages/prose.h"

#include "base/hash.h"
#include "base/text.h"

namespace pelko::messages {

std::string shorten_with_ellipsis(std::string_view text, size_t limit) {
    if (text::first_chars(text, limit).size() == text.size()) return std::string(text);
    return std::string(text::first_chars(text, limit > 0 ? limit - 1 : 0)).append(ellipsis);
}

std::vector<std::string_view> split_sentences(std::string_view text) {
    constexpr std::string_view end_marks = ".!?";
    std::vector<std::string_view> sentences;
    size_t start = 0;
    for (size_t mark = text.find_first_of(end_marks); mark != text.npos;
         mark = text.find_first_of(end_marks, mark + 1)) {
        const auto after = text.substr(mark + 1);
        if (!after.empty() && !text::is_whitespace(text::first_char(after).character)) continue;
        const auto sentence = text.substr(start, mark + 1 - start);
        if (text::trim(sentence).size() == 1) continue;  // A lone mark is no sentence.
        sentences.push_back(sentence);
        start = mark + 1;
    }
    if (!text::is_blank(text.substr(start))) sentences.push_back(text.substr(start));
    return sentences;
}

CutText split_at_word_boundary(std::string_view text) {
    constexpr size_t longest_head = 90;
    constexpr size_t shortest_head = 46;
    const auto characters = text::to_chars(text::first_chars(text, longest_head + 1));
    if (characters.size() <= longest_head) return {.head = std::string(text)};

    size_t cut = longest_head;
    while (cut >= shortest_head && !text::is_whitespace(characters[cut])) --cut;
    const auto head = text::first_chars(text, cut >= shortest_head ? cut : longest_head);
    const auto tidy_head = text::trim_end(text::trim_end(text::trim_end(head), U",-:;–—"));
    return {.head = std::string(tidy_head).append(ellipsis),
            .tail = std::string(text::trim(text.substr(head.size())))};
}

std::string short_text_hash(std::string_view message) {
    constexpr size_t digits = 16;
    return sha256_hex(text::trim(message)).substr(0, digits);
}

}  // namespace pelko::messages
