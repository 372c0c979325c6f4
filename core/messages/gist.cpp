/*
 * Reduces an agent's message to a headline and an optional detail by rules of text alone. A
 * message whose plain form ends in "?" is led by that question, and other messages by their first
 * sentence. message_gist takes its detail from the Markdown source, while finished_turn_summary
 * flattens the message first and keeps a few sentences of plain text. The question path of
 * message_gist also borrows its headline from the plain summary, so both show a question in the
 * same words.
 */
#include "core/messages/gist.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/text.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"

namespace pelko::messages {
namespace {

using Pieces = std::span<const std::string_view>;

constexpr size_t longest_question_chars = 170;
constexpr size_t shortest_question_chars = 4;
constexpr size_t longest_headline_chars = 110;
constexpr size_t longest_summary_body_chars = 280;

// A blank detail becomes an absent one here, so callers may pass joined pieces without checking
// that they hold more than separators.
MessageGist gist(std::string_view headline, std::string_view detail = {}) {
    return {std::string(headline), text::non_blank(detail)};
}

MessageGist summary(std::string_view title, std::string_view body) {
    return gist(title, shorten_with_ellipsis(text::trim(body), longest_summary_body_chars));
}

/// Parts "It builds — shall I push?" into the remark and the question.
text::Halves split_off_question(std::string_view sentence) {
    std::optional<text::Halves> cut;
    for (const std::string_view dash : {" — ", " – ", " - "}) {
        // The split furthest to the right wins, whichever dash makes it: "A - b — c?" is cut at "
        // — ", because "A - b" is longer than "A".
        const auto halves = text::split_last(sentence, dash);
        if (halves && (!cut || halves->before.size() > cut->before.size())) cut = halves;
    }
    // A semicolon counts only where no dash was found, even if it stands later in the sentence.
    if (!cut) cut = text::split_last(sentence, "; ");
    // A tail below four characters is no question by itself: "Ready — ok?" stays whole, since
    // "ok?" has three. The remark is then empty.
    if (!cut || text::char_count(text::trim(cut->after)) < shortest_question_chars) {
        return {.after = sentence};
    }
    return {.before = text::trim(cut->before), .after = text::trim(cut->after)};
}

// Needs at least one sentence, which summary_of_plain ensures.
MessageGist question_summary(Pieces sentences) {
    const auto [remark, question] = split_off_question(sentences.back());
    // A question too long for a headline moves into the body, and the sentences before it are
    // dropped.
    if (text::char_count(question) > longest_question_chars) {
        return summary("It has a question for you.", question);
    }
    const auto earlier = text::join(sentences.first(sentences.size() - 1), " ");
    return summary(text::capitalized(question), fmt::format("{} {}", earlier, remark));
}

MessageGist statement_summary(Pieces sentences) {
    constexpr size_t most_further_sentences = 2;
    // The minimum keeps the count within the span: one sentence gives 0 further ones, five give 2.
    const auto further =
        sentences.subspan(1, std::min(sentences.size() - 1, most_further_sentences));
    const auto rest = text::join(further, " ");
    const auto [head, tail] = split_at_word_boundary(sentences.front());
    // What the headline had no room for opens the body after an ellipsis, so the sentence reads on
    // from where it was cut.
    return summary(head, tail.empty() ? rest : fmt::format("{}{} {}", ellipsis, tail, rest));
}

MessageGist summary_of_plain(std::string_view plain) {
    auto sentences = split_sentences(plain);
    if (sentences.empty()) return gist(no_message_headline);
    // Without this, white space after the last sentence would hide its "?" from the test below.
    for (auto& sentence : sentences) sentence = text::trim(sentence);
    return sentences.back().ends_with('?') ? question_summary(sentences)
                                           : statement_summary(sentences);
}

/// The detail leaves out the question that the headline shows, where that can be done cleanly.
MessageGist question_gist(std::string_view message, std::string_view plain) {
    const auto headline = summary_of_plain(plain).headline;
    // A message of one line has nothing to split, so all of it becomes the last line and the
    // earlier part is empty.
    const auto [earlier, last_line] =
        text::split_last(text::trim(message), "\n").value_or(text::Halves{.after = message});
    const auto last_plain = markdown_to_plain(last_line);
    const auto last = text::trim(last_plain);

    const size_t question_start = last.size() - std::min(last.size(), headline.size());
    // The texts differ when the headline is the fixed one for long questions, or when the last
    // line is a closing code fence, whose plain form is empty. The detail then keeps the whole
    // message.
    if (!text::equals_ignoring_ascii_case(last.substr(question_start), headline)) {
        return gist(headline, message);
    }
    const auto remark = text::trim_end(text::trim(last.substr(0, question_start)), U"-;–—");
    return gist(headline, fmt::format("{}\n{}", earlier, remark));
}

bool is_opening_separator(char32_t character) {
    return text::is_whitespace(character) || std::u32string_view(U"!,-.:–—").contains(character);
}

/// Drops an opening such as "Done!" or "All set —", but not the "Great" of "Great news".
std::string_view without_opening_phrase(std::string_view line) {
    for (const std::string_view phrase :
         {"done", "all done", "all set", "ok", "okay", "sure", "great", "alright", "perfect",
          "finished", "complete", "completed"}) {
        if (!text::starts_with_ignoring_ascii_case(line, phrase)) continue;
        const auto after = line.substr(phrase.size());
        auto rest = text::trim_start(after);
        // "Great news" fails here because a letter follows the phrase. So does "ok" in "okay,
        // next", which leaves that line to the later entry "okay".
        if (rest.empty() || text::is_alphanumeric(text::first_char(rest).character)) continue;
        while (!rest.empty() && is_opening_separator(text::first_char(rest).character)) {
            rest.remove_prefix(text::first_char(rest).size);
        }
        // At least one separator must have gone and some text must remain. "Done (tests pass)"
        // gives "(tests pass)", while "Done!" alone leaves nothing and is returned whole.
        if (!rest.empty() && rest.size() < after.size()) return rest;
    }
    return line;
}

MessageGist statement_gist(std::string_view message, Pieces lines) {
    // Must outlive the views taken from it below.
    const auto plain_line = markdown_to_plain(lines.front());
    const auto line = without_opening_phrase(text::trim_start(plain_line));
    const auto first = first_sentence(line);

    auto headline = text::capitalized(text::trim(text::trim_end(text::trim(first), U":")));
    // A line made up of marks, such as "---", has no plain text.
    if (headline.empty()) return gist(no_message_headline, message);

    // Relies on the first sentence being a prefix of the line.
    std::string rest(text::trim(line.substr(first.size())));
    if (text::char_count(headline) > longest_headline_chars) {
        auto [head, tail] = split_at_word_boundary(headline);
        headline = std::move(head);
        rest = fmt::format("{}{} {}", ellipsis, tail, rest);
    }
    // The rest is plain text, which the card reads as Markdown again: code without its marks, or
    // the words of a link beside brackets, could draw a link that the message does not.
    if (!draws_only_links_of(lines.front(), rest)) return gist(headline, message);
    const auto later_lines = text::join(lines.subspan(1), "\n");
    return gist(headline, fmt::format("{}\n{}", text::trim(rest), later_lines));
}

}  // namespace

MessageGist message_gist(std::string_view message) {
    const auto lines = text::split(message, "\n");
    const auto first_line = std::ranges::find_if(
        lines, [](auto line) { return !text::is_blank(line) && !is_fence_line(line); });
    if (first_line == lines.end()) return gist(no_message_headline);

    const auto plain = markdown_to_plain(message);
    // There are lines but no plain text, as when the whole message is a code block. Its first line
    // of code then serves as the headline.
    if (text::is_blank(plain)) {
        return gist(split_at_word_boundary(text::trim(*first_line)).head, message);
    }
    if (text::trim_end(plain).ends_with('?')) return question_gist(message, plain);
    return statement_gist(message, {first_line, lines.end()});
}

MessageGist finished_turn_summary(std::string_view message) {
    return summary_of_plain(markdown_to_plain(message));
}

std::optional<std::string> yes_go_ahead_reply(std::string_view question) {
    constexpr std::string_view openings[] = {"should i ", "shall i ", "want me to ",
                                             "do you want me to ", "can i "};
    const auto asked = text::to_lower(text::trim(question));
    const bool asks_for_leave =
        std::ranges::any_of(openings, [&](auto opening) { return asked.starts_with(opening); });
    if (!asks_for_leave || asked.contains(" or ")) return std::nullopt;
    return "Yes, go ahead";
}

}  // namespace pelko::messages
