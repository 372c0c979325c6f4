/*
 * Turns a helper's raw answer into a tidy reading, or into nothing if there is no usable JSON or
 * no headline. `find_json` locates the object, `parse_reading` decodes it, and the `tidy`
 * overloads clean each text before measuring it. Texts that are only read are cut to their limit,
 * while those that may be sent are dropped when too long.
 */
#include "core/readings/parse.h"

#include "base/json/codec.h"
#include "base/text.h"
#include "core/messages/prose.h"

namespace pelko::readings {
namespace {

constexpr size_t most_lines = 3;
constexpr size_t most_options = 6;

constexpr size_t headline_chars = 72;
constexpr size_t line_chars = 80;
constexpr size_t reply_chars = 40;
constexpr size_t next_chars = 28;
constexpr size_t yes_chars = 120;
constexpr size_t yes_label_chars = 16;
constexpr size_t verb_chars = 20;
constexpr size_t note_chars = 60;
constexpr size_t detail_chars = 40;
constexpr size_t amount_chars = 24;

std::optional<json::Value> find_json(std::string_view answer) {
    if (auto whole = json::parse(text::trim(answer))) return *std::move(whole);
    // Helpers may wrap the object in prose, as in `Here it is: {...} Done.`, so the second try
    // takes all from the first opening brace to the last closing one.
    const size_t first = answer.find('{');
    const size_t last = answer.rfind('}');
    // A missing opening brace is covered too, because `npos` is greater than any position.
    if (last == answer.npos || first > last) return std::nullopt;
    auto inner = json::parse(answer.substr(first, last - first + 1));
    return inner ? std::optional(*std::move(inner)) : std::nullopt;
}

/// For a text that is only read.
std::string shortened(std::string_view text, size_t limit) {
    return clamp_reading_text(clean_reading_text(text), limit);
}

std::string unless_longer(std::string_view text, size_t limit) {
    return std::string(text::char_count(text) <= limit ? text : "");
}

/// For a text that may be sent to the agent: a part of it could mean something else.
std::string whole_or_empty(std::string_view text, size_t limit) {
    return unless_longer(clean_reading_text(text), limit);
}

using Tidy = std::string(std::string_view text, size_t limit);

void tidy(std::optional<std::string>& text, Tidy& tidied, size_t limit) {
    if (text) text = text::non_empty(tidied(*text, limit));
}

void tidy(std::vector<std::string>& lines, Tidy& tidied, size_t limit) {
    for (auto& line : lines) line = tidied(line, limit);
    // Empty lines go before the cut, so that they do not use up one of the three places.
    std::erase(lines, "");
    if (lines.size() > most_lines) lines.resize(most_lines);
}

template <class Option>
void keep_labelled(std::vector<Option>& options) {
    // Labels are cleaned but not measured here. `fit_options` does that later and drops the whole
    // list if one is too long.
    for (Option& option : options) option.label = clean_reading_text(option.label);
    std::erase_if(options, [](const Option& option) { return option.label.empty(); });
    if (options.size() > most_options) options.resize(most_options);
}

void tidy(std::vector<ReadingChoice>& choices) {
    keep_labelled(choices);
    bool has_suggestion = false;
    for (auto& choice : choices) {
        if (choice.send) choice.send = text::non_empty(clean_reading_text(*choice.send));
        tidy(choice.note, shortened, note_chars);
        // `exchange` returns the old flag, so the first choice to get here is set to true and
        // later ones to false.
        if (choice.suggested) choice.suggested = !std::exchange(has_suggestion, true);
    }
}

void tidy(std::vector<ReadingAction>& actions) {
    keep_labelled(actions);
    for (auto& action : actions) {
        tidy(action.detail, shortened, detail_chars);
        tidy(action.amount, whole_or_empty, amount_chars);
        if (action.on) action.why.reset();
        tidy(action.why, shortened, note_chars);
    }
}

std::string button_label(std::string_view label) {
    const auto cleaned = clean_reading_text(label);
    // "Ship it." becomes "Ship it" before it is counted. A label of more than 16 characters turns
    // empty, since half a label could mislead.
    return unless_longer(text::trim(text::trim_end(cleaned, U".!")), yes_label_chars);
}

std::string single_verb(std::string_view verb) {
    const auto word = whole_or_empty(verb, verb_chars);
    // A space is not a letter, so "Clean up" is refused as a whole and not cut to its first word.
    return std::ranges::all_of(text::to_chars(word), text::is_alphabetic) ? text::capitalized(word)
                                                                          : "";
}

void tidy(Reading& reading) {
    reading.headline = shortened(reading.headline, headline_chars);
    tidy(reading.replies, whole_or_empty, reply_chars);
    tidy(reading.points, shortened, line_chars);
    reading.needs = shortened(reading.needs, line_chars);
    tidy(reading.next, whole_or_empty, next_chars);
    reading.yes = whole_or_empty(reading.yes, yes_chars);
    reading.yes_label = button_label(reading.yes_label);
    reading.no = whole_or_empty(reading.no, reply_chars);
    tidy(reading.choices);
    reading.verb = single_verb(reading.verb);
    tidy(reading.actions);
}

}  // namespace

std::optional<Reading> parse_reading(std::string_view answer) {
    const auto value = find_json(answer);
    if (!value) return std::nullopt;
    const auto& enclosed = (*value)["structured_output"];
    // Some answers carry the reading inside an envelope. Without an object there, the value itself
    // is taken as the reading.
    auto reading = json::from_value<Reading>(enclosed.is_object() ? enclosed : *value);
    if (!reading) return std::nullopt;
    tidy(*reading);
    // Checked after tidying, because a headline of only quotes or spaces is empty by then.
    if (reading->headline.empty()) return std::nullopt;
    return *std::move(reading);
}

std::string clean_reading_text(std::string_view text) {
    // The order counts: spaced dashes go first, so "a — b" becomes "a, b". Replacing the bare dash
    // first would leave "a , b".
    constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {" — ", ", "}, {" – ", ", "}, {"—", ","}, {"–", ","}, {"  ", " "}};
    std::string cleaned(text);
    for (const auto& [from, to] : replacements) cleaned = text::replace_all(cleaned, from, to);
    // The inner trim uncovers the quotes, and the outer one removes spaces that stood inside them.
    return std::string(text::trim(text::trim(text::trim(cleaned), U"\"")));
}

std::string clamp_reading_text(std::string_view text, size_t limit) {
    if (text::char_count(text) <= limit) return std::string(text);
    // One character is given up for the ellipsis. `limit` must be at least 1, as 0 would wrap
    // around.
    auto head = text::first_chars(text, limit - 1);
    // Cuts at a word's end unless that loses too much: with a limit of 40, a last space at 20 or
    // before is ignored and the word is split.
    if (const size_t space = head.rfind(' '); space != head.npos && space > limit / 2) {
        head = head.substr(0, space);
    }
    return fmt::format("{}{}", text::trim_end(head, U" ,.:;"), messages::ellipsis);
}

}  // namespace pelko::readings
