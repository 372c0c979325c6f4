/*
 * Judges an answer against its card and builds the text that the answer stands for, reading both
 * and changing neither. `answer_is_valid` is the gate: it turns down notes that would be lost and
 * buttons that the card does not offer, then applies the rules of a plan, a question or a finished
 * card. The text functions build on each other, from `answer_note_text` through
 * `answer_reply_text` to `answer_sent_reply` and `answer_written_text`. The gate's note checks
 * call `answer_written_text` too, so a change to what is sent also changes what is refused.
 */
#include "core/store/answer_rules.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/utility.h"

namespace pelko::inline store {
namespace {

template <class T>
std::span<const T> listed(const std::optional<std::vector<T>>& list) {
    // A missing list reads as an empty one. The span only views the vector, so it must not outlive
    // the card or answer that holds it.
    return list ? std::span<const T>(*list) : std::span<const T>();
}

bool can_pick(std::span<const CardOption> options, std::string_view id) {
    return std::ranges::any_of(
        options, [&](const auto& option) { return option.id == id && option.disabled != true; });
}

/// Without chosen ids the suggested option counts.
std::optional<std::string> chosen_option_send_text(const Card& card, const Answer& answer) {
    // The first match in the card's order wins, whatever the order of the chosen ids. A list of
    // ids that is present but empty chooses nothing and does not bring the suggestion back.
    for (const auto& option : listed(card.options)) {
        const bool is_chosen =
            answer.option_ids ? contains(*answer.option_ids, option.id) : option.suggested == true;
        if (!is_chosen || option.disabled == true) continue;
        return text::non_blank(text::non_blank(option.send).value_or(option.label));
    }
    return std::nullopt;
}

std::optional<std::string> card_primary_send_text(const Card& card) {
    auto send = text::non_blank(card.primary.send);
    return send ? send : text::non_blank(card.sends);
}

std::vector<std::string> actions_on_ids(std::span<const ActionItem> actions) {
    std::vector<std::string> ids;
    for (const auto& action : actions) {
        if (action.on) ids.push_back(action.id);
    }
    return ids;
}

bool offers_replies_to_choose(const Card& card) {
    return card.kind == CardKind::Finished && !listed(card.options).empty();
}

std::string quoted_list_text(std::span<const std::string> labels) {
    std::string list;
    for (size_t at = 0; at < labels.size(); ++at) {
        // Two labels give "a" and "b", three give "a", "b" and "c". Double quotes inside a label
        // become single ones, so that they cannot be taken for its end.
        if (at > 0) list += at + 1 == labels.size() ? " and " : ", ";
        list += fmt::format("\"{}\"", text::replace_all(labels[at], "\"", "'"));
    }
    return list;
}

bool can_be_put_off(const Card& card) {
    if (card.kind == CardKind::Permission) return false;
    return card.kind == CardKind::Question || card.kind == CardKind::Finished || card.routine;
}

bool fits_plan(const Card& card, const Answer& answer) {
    if (card.kind != CardKind::Permission) return false;
    if (answer.action == "deny") return true;
    // Approving a plan carries neither a note nor ids, and even an empty list of ids fails. A
    // denial has returned above and may bring a note if the card takes one.
    return is_one_of(answer.action, {"primary", "approve_edits"}) && !answer_trimmed_note(answer) &&
           !answer.option_ids;
}

bool fits_question(const Card& card, const Answer& answer) {
    if (answer.action != "primary") return is_one_of(answer.action, {"skip", "deny"});
    const auto options = listed(card.options);
    const auto chosen = listed(answer.option_ids);
    const bool has_note = answer_trimmed_note(answer).has_value();

    // Where such a form lets a field be left out, leaving it out must be the sole choice and carry
    // no note, and an empty answer passes. Other choices fall through to the general rule below.
    if (card.agent == AgentKind::Antigravity && can_pick(options, omit_field_option)) {
        if (contains(chosen, omit_field_option)) return chosen.size() == 1 && !has_note;
        if (chosen.empty()) return true;
    }
    // With nothing picked the note is the answer, so one must be there. Several picks need a
    // `multi` card, and each must be an enabled option named once.
    if (chosen.empty()) return has_note;
    return (chosen.size() == 1 || card.multi == true) && !answer_pick_invalid(chosen, options);
}

}  // namespace

bool offers_answer(const Card& card, const Answer& answer) {
    // An allow wider than the card offers would reach its agent as another answer than the user's.
    return card.kind != CardKind::Permission || !is_one_of(answer.action, {"session", "always"}) ||
           contains(listed(card.secondary), answer.action, &Secondary::id);
}

bool answer_is_valid(const Card& card, const Answer& answer) {
    if (carries_stray_note(card, answer) || leaves_note_behind(card, answer)) return false;
    if (!offers_answer(card, answer)) return false;
    // A return time goes only with a skip, and never on a permission card, even one of a routine.
    if (answer.return_at && (answer.action != "skip" || !can_be_put_off(card))) return false;
    // Plans must be settled before the next check, which refuses "approve_edits" on every other
    // card.
    if (card.plan_approval) return fits_plan(card, answer);
    if (answer.action == "approve_edits") return false;
    if (card.kind == CardKind::Question) return fits_question(card, answer);
    // The main button of a finished card with options must have something to say: a note, or an
    // option that yields text. Other actions need neither.
    if (answer.action != "primary" || !offers_replies_to_choose(card)) return true;
    return answer_trimmed_note(answer) || chosen_option_send_text(card, answer);
}

bool card_takes_note(const Card& card) {
    const auto secondary = listed(card.secondary);
    return card.allow_note || card.primary.needs_note == true ||
           std::ranges::any_of(secondary,
                               [](const Secondary& each) { return each.needs_note == true; });
}

bool carries_stray_note(const Card& card, const Answer& answer) {
    return is_request_card(card) && answer_trimmed_note(answer) && !card_takes_note(card);
}

bool leaves_note_behind(const Card& card, const Answer& answer) {
    if (!answer_trimmed_note(answer)) return false;
    // On a request a skip is the one action that drops a note, so only a skip is refused here.
    if (is_request_card(card)) return !answer_written_text(card, answer);
    if (!card_takes_replies(card)) return false;
    // A card whose only button is Done, as that of a chat that cannot take a reply now, has no
    // room for a note: taken as a reply, it would set the chat working for nothing.
    Answer bare = answer;
    // The same answer without its note shows whether the button has a text of its own. If the main
    // button sends "Continue", a note may replace that even on a card that takes none; if it sends
    // nothing, the note is refused.
    bare.note.reset();
    const bool button_sends = answer_written_text(card, bare).has_value();
    return !answer_written_text(card, answer) || (!card_takes_note(card) && !button_sends);
}

bool answer_pick_invalid(std::span<const std::string> chosen, std::span<const CardOption> options) {
    // Each id is compared with those before it, so a, b, a fails at the third. An empty list
    // passes.
    for (size_t at = 0; at < chosen.size(); ++at) {
        if (!can_pick(options, chosen[at]) || contains(chosen.first(at), chosen[at])) return true;
    }
    return false;
}

std::optional<std::string> answer_trimmed_note(const Answer& answer) {
    return text::non_blank(answer.note);
}

std::optional<std::string> answer_note_text(const Card& card, const Answer& answer) {
    // A note replaces the choices rather than joining them, and without one any action but the
    // main button says nothing.
    if (auto note = answer_trimmed_note(answer); note || answer.action != "primary") return note;
    // Actions come before options. Without ids the actions marked `on` are taken, while an empty
    // list of ids means that the user wants none of them.
    if (const auto actions = listed(card.actions); !actions.empty()) {
        return multi_select_answer_text(actions,
                                        answer.option_ids.value_or(actions_on_ids(actions)));
    }
    // When a finished card has options but none of them yields a text, the result is none: the
    // card's own text does not stand in.
    return offers_replies_to_choose(card) ? chosen_option_send_text(card, answer)
                                          : card_primary_send_text(card);
}

bool card_takes_replies(const Card& card) {
    return card.kind == CardKind::Finished || (card.kind == CardKind::Brief && card.routine);
}

std::optional<std::string> answer_reply_text(const Card& card, const Answer& answer) {
    if (!card_takes_replies(card) || !is_one_of(answer.action, {"reply", "primary"}))
        return std::nullopt;
    return answer_note_text(card, answer);
}

std::optional<std::string> answer_sent_reply(const Card& card, const Answer& answer) {
    // On a finished card without `allow_note`, a main button that stands for "Continue" sends
    // nothing, while a typed "thanks" still goes out.
    const bool offers_reply = card.kind != CardKind::Finished || card.allow_note;
    return offers_reply || answer_trimmed_note(answer) ? answer_reply_text(card, answer)
                                                       : std::nullopt;
}

std::optional<std::string> answer_written_text(const Card& card, const Answer& answer) {
    if (!is_request_card(card)) return answer_reply_text(card, answer);
    return answer.action == "skip" ? std::nullopt : answer_trimmed_note(answer);
}

std::optional<std::string> chosen_options_text(const Card& card, const Answer& answer) {
    const auto options = listed(card.options);
    std::vector<std::string> choices;
    // Walking the ids rather than the options keeps the user's order. An id that names no option
    // is dropped without a word, as the check for that belongs to `answer_is_valid`.
    for (const auto& id : listed(answer.option_ids)) {
        if (const auto* option = find_by(options, id, &CardOption::id)) {
            choices.push_back(text::non_blank(option->send).value_or(option->label));
        }
    }
    auto said = text::join(choices, ", ");
    // Choices Red and Blue with the note "soon" give "Red, Blue. soon"; a note alone stands
    // without the full stop before it.
    if (const auto note = answer_trimmed_note(answer)) said += said.empty() ? *note : ". " + *note;
    return text::non_empty(said);
}

std::string multi_select_answer_text(std::span<const ActionItem> actions,
                                     std::span<const std::string> chosen_ids) {
    std::vector<std::string> chosen;
    std::vector<std::string> skipped;
    // Both lists keep the card's order. With A, B and C on the card and A and C chosen, the text
    // is: Yes: do "A" and "C". Skip "B" for now.
    for (const auto& action : actions) {
        (contains(chosen_ids, action.id) ? chosen : skipped).push_back(action.label);
    }
    if (chosen.empty()) return "No, none of these for now.";
    if (skipped.empty()) return fmt::format("Yes: do {}.", quoted_list_text(chosen));
    return fmt::format("Yes: do {}. Skip {} for now.", quoted_list_text(chosen),
                       quoted_list_text(skipped));
}

}  // namespace pelko::inline store
