/*
 * Takes out of a reading what the message does not bear out, then settles which interaction the
 * rest can still serve and empties the fields that this one has no use for. The order in
 * `fit_reading` matters: the texts are fitted first, because `effective_interaction` judges by the
 * fields and list sizes that are left. The helper's own `interaction` is never overwritten, so
 * `needs_without_answer` can compare it later with what can really be offered.
 */
#include "core/readings/fit.h"

#include <algorithm>

#include "base/text.h"
#include "core/deck/turn_card.h"
#include "core/messages/grounding.h"
#include "core/messages/markdown.h"

namespace pelko::readings {
namespace {

using enum Interaction;
using messages::is_grounded;

constexpr size_t fewest_options = 2;
constexpr size_t most_replies = 3;
constexpr size_t label_chars = 60;
constexpr size_t send_chars = 120;

bool same_reply(std::string_view a, std::string_view b) {
    return text::equals_ignoring_ascii_case(text::trim(a), text::trim(b));
}

// A blank reply counts as a repeat, which is also how `confirm_replies` finds that a decline is
// missing.
bool reply_repeats_yes(const Reading& reading, std::string_view reply) {
    return text::is_blank(reply) || same_reply(reply, reading.yes) ||
           same_reply(reply, reading.yes_label);
}

bool fits(std::string_view text, size_t limit, std::string_view message) {
    return text::char_count(text) <= limit && is_grounded(text, message);
}

void keep_grounded(std::string& text, std::string_view message) {
    if (!is_grounded(text, message)) text.clear();
}

void keep_grounded(std::optional<std::string>& text, std::string_view message) {
    if (text && !is_grounded(*text, message)) text.reset();
}

void keep_grounded(std::vector<std::string>& texts, std::string_view message) {
    std::erase_if(texts, [&](const std::string& text) { return !is_grounded(text, message); });
}

void fit_summary(Reading& reading, std::string_view message) {
    if (messages::is_plain_message(message)) {
        reading.points.clear();
        reading.needs.clear();
    }
    keep_grounded(reading.points, message);
    keep_grounded(reading.needs, message);
}

void fit_replies(Reading& reading, std::string_view message) {
    keep_grounded(reading.next, message);
    keep_grounded(reading.replies, message);
    keep_grounded(reading.no, message);
    keep_grounded(reading.yes, message);
    // Comes after `yes` was checked, since a label without its sentence would be a button with
    // nothing to send.
    if (reading.yes.empty() ||
        !messages::label_backed_by_sentence(reading.yes_label, reading.yes)) {
        reading.yes_label.clear();
    }
    // Taken out here so that repeats do not count towards the two replies that
    // `effective_interaction` asks for when the go-ahead itself is lost.
    if (reading.interaction != Confirm) return;
    std::erase_if(reading.replies, [&](const std::string& reply) {
        return reply_repeats_yes(reading, reply) || same_reply(reply, reading.no);
    });
}

/// A list with one entry missing would misstate the decision, so it stays whole or goes whole.
void keep_all_or_none(auto& options, const auto& is_sound) {
    if (options.size() < fewest_options || !std::ranges::all_of(options, is_sound)) options.clear();
}

void fit_options(Reading& reading, std::string_view message) {
    keep_all_or_none(reading.choices, [&](const ReadingChoice& choice) {
        return fits(choice.label, label_chars, message) &&
               fits(choice.send.value_or(""), send_chars, message);
    });
    // A choice is still complete without its note, so an ungrounded note goes alone and the list
    // stays.
    for (auto& choice : reading.choices) keep_grounded(choice.note, message);

    // Amount and reason count towards the whole list, unlike `detail` below, which is dropped by
    // itself.
    keep_all_or_none(reading.actions, [&](const ReadingAction& action) {
        return fits(action.label, label_chars, message) &&
               is_grounded(action.amount.value_or(""), message) &&
               is_grounded(action.why.value_or(""), message);
    });
    for (auto& action : reading.actions) keep_grounded(action.detail, message);
    keep_grounded(reading.verb, message);
}

bool asks_for_decision(const Reading& reading) {
    return reading.interaction == Confirm || reading.interaction == PickOne ||
           reading.interaction == PickMany;
}

bool can_serve(const Reading& reading, Interaction interaction) {
    switch (interaction) {
        case Confirm:
            return !reading.yes.empty();
        case PickOne:
            return reading.choices.size() >= fewest_options;
        case PickMany:
            return reading.actions.size() >= fewest_options;
        default:
            return true;
    }
}

/// What can be offered of the interaction that the helper asked for.
std::optional<Interaction> as_asked(const Reading& reading) {
    // `interaction` must be set here; both callers test that first.
    if (can_serve(reading, *reading.interaction)) return reading.interaction;
    // A selection that lost its actions can still go out as one go-ahead if `yes` is left. A lost
    // `PickOne` has no such way back.
    if (reading.interaction == PickMany && can_serve(reading, Confirm)) return Confirm;
    return std::nullopt;
}

void keep_members_of(Interaction interaction, Reading& reading) {
    if (interaction == Confirm) {
        // The list starts with the decline, so `front()` always exists and `no` matches the first
        // reply. Fitting the result again adds no second decline, as repeats within the list are
        // skipped.
        reading.replies = confirm_replies(reading);
        reading.no = reading.replies.front();
    } else {
        reading.yes.clear();
        reading.yes_label.clear();
        reading.no.clear();
        if (interaction != Reply) reading.replies.clear();
    }
    if (interaction != PickOne) reading.choices.clear();
    if (interaction != PickMany) {
        reading.actions.clear();
        reading.verb.clear();
    }
    // The fallback means a reply in the user's own words, so it only stays where no ready reply is
    // left.
    if (interaction != Reply || !reading.replies.empty()) reading.reply_fallback = false;
}

}  // namespace

Reading fit_reading(Reading reading, std::string_view message) {
    fit_summary(reading, message);
    fit_replies(reading, message);
    fit_options(reading, message);

    // The one reply that is left of a decision would look like its only answer.
    if (reading.interaction && !as_asked(reading) && reading.replies.size() == 1) {
        // Say a `Confirm` lost its `yes` and has only "Later" left. The list is emptied and the
        // fallback set, so `effective_interaction` gives `Reply` and not `None`.
        reading.replies.clear();
        reading.reply_fallback = true;
    }

    const auto interaction = effective_interaction(reading, message);
    keep_members_of(interaction, reading);
    // Next steps are only for a card that asks nothing. A requested go-ahead that came to `None`
    // still counts as asking.
    if (interaction != None || reading.interaction == Confirm ||
        messages::ends_in_question(message)) {
        reading.next.clear();
    }
    return reading;
}

Interaction effective_interaction(const Reading& reading, std::string_view message) {
    if (reading.interaction) {
        const bool can_reply = reading.replies.size() >= fewest_options || reading.reply_fallback;
        return as_asked(reading).value_or(can_reply ? Reply : None);
    }
    if (!messages::ends_in_question(message)) return None;
    // The first that can be served wins, so a reading with two actions and a `yes` becomes
    // `PickMany`.
    for (const auto interaction : {PickMany, PickOne, Confirm}) {
        if (can_serve(reading, interaction)) return interaction;
    }
    // One reply is enough here, while a reading that names its interaction needs two or the
    // fallback.
    return reading.replies.empty() ? None : Reply;
}

std::vector<std::string> confirm_replies(const Reading& reading) {
    std::vector replies{std::string(
        reply_repeats_yes(reading, reading.no) ? deck::default_decline : text::trim(reading.no))};
    add_other_replies(replies, reading.replies, reading.yes_label, reading.yes);
    return replies;
}

void add_other_replies(std::vector<std::string>& list, const std::vector<std::string>& replies,
                       std::string_view button_label, std::string_view button_text) {
    for (const auto& reply : replies) {
        // The limit counts what the list held before. With only a decline in it and "Yes" as the
        // button, the replies "Wait", "wait ", "Yes", "Later", "Skip" add "Wait" and "Later", and
        // "Skip" finds the list full.
        if (list.size() >= most_replies) return;
        const auto repeats = [&](std::string_view other) { return same_reply(reply, other); };
        if (text::is_blank(reply) || repeats(button_label) || repeats(button_text)) continue;
        if (std::ranges::none_of(list, repeats)) list.emplace_back(text::trim(reply));
    }
}

bool needs_without_answer(const Reading& reading, std::string_view message) {
    const auto interaction = effective_interaction(reading, message);
    // Any change from the decision that was asked for counts, even a `PickMany` that is served as
    // `Confirm`.
    if (asks_for_decision(reading) && reading.interaction != interaction) return true;
    return !text::is_blank(reading.needs) && interaction == None && reading.next.empty() &&
           reading.replies.empty();
}

}  // namespace pelko::readings
