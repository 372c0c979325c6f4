/*
 * Turns a stored record or a fresh reading into the title, buttons, replies and summary of a card.
 * apply_reading_to_card chooses the source, and reading_card_buttons settles on one kind of
 * interaction, which offer passes to the matching offer function. Those functions start with
 * set_buttons, which clears the earlier choices, and only then fill in their own fields; the other
 * order would lose them.
 */
#include "core/readings/card_fields.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/deck/turn_card.h"
#include "core/messages/grounding.h"
#include "core/messages/markdown.h"
#include "core/messages/prose.h"
#include "core/readings/actions_label.h"
#include "core/readings/fit.h"

namespace pelko::readings {
namespace {

// Afterwards `secondary` always holds a list, which offer_actions relies on when it inserts into
// it.
void set_buttons(Card& card, Primary primary) {
    deck::clear_answer_choices(card);
    card.primary = std::move(primary);
    card.secondary = std::vector{deck::done_without_answering()};
}

std::vector<CardOption> options_of(const Reading& reading) {
    std::vector<CardOption> options;
    bool has_suggestion = false;
    for (const auto& choice : reading.choices) {
        CardOption option{.id = fmt::format("o{}", options.size() + 1),
                          .label = choice.label,
                          .send = choice.send,
                          .note = choice.note};
        // Only the first suggested choice keeps its mark: if the second and third of three are
        // suggested, just "o2" is marked.
        if (choice.suggested && !std::exchange(has_suggestion, true)) option.suggested = true;
        options.push_back(std::move(option));
    }
    return options;
}

std::vector<ActionItem> actions_of(const Reading& reading) {
    std::vector<ActionItem> actions;
    for (const auto& [label, detail, amount, on, why] : reading.actions) {
        actions.push_back({fmt::format("a{}", actions.size() + 1), label, detail, amount, on, why});
    }
    return actions;
}

/// A reading that only fell back on replies does not take a go-ahead off the card.
void offer_replies(Card& card, const Reading& reading) {
    // The go-ahead may sit on the main button or in the card's own `sends`. Without either there
    // is nothing to keep, and the card gets a plain reply button.
    const auto& send = card.primary.send ? card.primary.send : card.sends;
    if (reading.interaction == Interaction::Reply || !send)
        return offer_free_reply(card, reading.replies);

    // Puts the default decline first, but only where the card has no replies yet. The reading's
    // replies are then added to the list, not put in its place.
    if (!card.replies || card.replies->empty()) card.replies = {std::string(deck::default_decline)};
    add_other_replies(*card.replies, reading.replies, card.primary.label, *send);
    card.secondary = std::vector{deck::done_without_answering()};
}

// For a card whose buttons stay as they are. Replies go to a card that waits for words, and next
// steps to a finished one that does not; an empty list in the reading leaves the card's own
// untouched.
void add_suggestions(Card& card, const Reading& reading) {
    const bool awaits_words = card.primary.needs_note == true || card.sends ||
                              (card.kind == CardKind::Question && !card.options);
    if (awaits_words) {
        if (!reading.replies.empty()) card.replies = reading.replies;
    } else if (card.kind == CardKind::Finished && !reading.next.empty()) {
        card.next = reading.next;
    }
}

void offer(Card& card, Interaction interaction, const Reading& reading) {
    // Next steps belong to a card that asks nothing, so a card that gets an interaction loses
    // them.
    if (interaction != Interaction::None) card.next.reset();
    switch (interaction) {
        case Interaction::PickOne:
            return offer_options(card, options_of(reading));
        case Interaction::PickMany:
            return offer_actions(card, reading.verb, actions_of(reading));
        case Interaction::Confirm:
            return offer_go_ahead(card, reading.yes_label, reading.yes, confirm_replies(reading));
        case Interaction::Reply:
            return offer_replies(card, reading);
        case Interaction::None:
            return add_suggestions(card, reading);
    }
}

/// The agent's own words make the better title, unless a list or a summary takes their place or
/// they had to be cut. A question is always left as it was asked.
bool prefers_headline(const Card& card, Interaction interaction, const Reading& reading,
                      std::string_view message) {
    // Comes before the test for a question, so a card with a list may take the headline even when
    // the message ends in one.
    if (interaction == Interaction::PickOne || interaction == Interaction::PickMany) return true;
    if (messages::ends_in_question(message)) return false;
    return (card.kind == CardKind::Finished && !reading.points.empty()) ||
           deck::has_cut_title(card);
}

// Copies absent values too, so what the card held in these fields before does not survive.
void restore_verdict(Card& card, const AppliedCard& applied) {
    card.summary = applied.summary;
    card.next = applied.next;
    card.level = applied.level;
    card.no_summary = applied.no_summary;
}

void restore_applied(Card& card, const AppliedCard& applied) {
    restore_verdict(card, applied);
    card.title = applied.title;
    card.primary = applied.primary;
    card.secondary = applied.secondary;
    card.sends = applied.sends;
    card.replies = applied.replies;
    card.options = applied.options;
    card.multi = applied.multi;
    card.actions = applied.actions;
    card.action_verb = applied.action_verb;
}

// The order matters: the plain quiet card comes first, then the default level, then the verdict
// that was saved. Title and main button stay those of the quiet card, and the secondary buttons
// change only if some were saved.
void restore_quiet(Card& card, const CardRecord& record) {
    make_quiet_card(card, record.quiet_body);
    card.level = CardLevel::Nothing;
    if (!record.applied) return;
    restore_verdict(card, *record.applied);
    if (record.applied->secondary) card.secondary = record.applied->secondary;
}

}  // namespace

void apply_reading_to_card(Card& card, const CardRecord& record, std::string_view message,
                           const std::optional<NoSummary>& fallback_note) {
    deck::put_ahead_of_body(card, record.body_prefix);
    // The first source that exists wins. A quiet run goes before a reading, and a reading before
    // the saved result of an earlier one; the fallback note is set only when all three are absent.
    if (record.quiet) {
        restore_quiet(card, record);
    } else if (record.reading) {
        reading_card_buttons(card, *record.reading, message);
    } else if (record.applied) {
        restore_applied(card, *record.applied);
    } else if (fallback_note) {
        card.no_summary = fallback_note;
    }

    // Must stay last, because the branches above may have put answer buttons on a card that takes
    // no note.
    if (card.allow_note) {
        card.pelko_note = record.note;
    } else {
        deck::mark_card_done(card);
    }
}

void reading_card_buttons(Card& card, const Reading& reading, std::string_view message) {
    const bool is_finished = card.kind == CardKind::Finished;
    // Only a finished card that takes a note can get new ways to answer. Others pass None and
    // receive at most suggestions.
    const auto interaction = is_finished && card.allow_note
                                 ? effective_interaction(reading, message)
                                 : Interaction::None;
    offer(card, interaction, reading);

    // A reading with neither points nor needs leaves the present summary in place.
    if (is_finished && (!reading.points.empty() || !reading.needs.empty())) {
        card.summary = Summary{reading.points, reading.needs};
    }
    // A headline that the message does not bear out is dropped, and the card keeps its title.
    if (prefers_headline(card, interaction, reading, message) &&
        messages::is_grounded(reading.headline, message)) {
        card.title = reading.headline;
    }
    card.level = reading.level;
    // The card has now been read, so a note on why it lacks a summary would be out of date.
    card.no_summary.reset();
}

void make_quiet_card(Card& card, std::optional<std::string> body) {
    deck::clear_answer_choices(card);
    card.title = quiet_title;
    card.body = std::move(body);
    card.primary = {.label = "Done"};
}

void offer_options(Card& card, std::vector<CardOption> options) {
    set_buttons(card, {.label = "Send"});
    card.options = std::move(options);
}

void offer_actions(Card& card, std::string_view verb, std::vector<ActionItem> actions) {
    // The label needs the list and its count, so it is built before the actions are moved into the
    // card.
    set_buttons(card, {.label = pick_many_primary_label(verb, actions)});
    card.secondary->insert(card.secondary->begin(),
                           {.id = "reply", .label = "Reply with changes", .needs_note = true});
    card.actions = std::move(actions);
    card.action_verb = verb.empty() ? default_verb : verb;
}

void offer_go_ahead(Card& card, std::string_view label, std::string_view send,
                    std::vector<std::string> replies) {
    // Starts with an empty main button and hands the label and the text to send to
    // deck::not_yet_option, once the replies are in place.
    set_buttons(card, {});
    card.replies = std::move(replies);
    deck::not_yet_option(card, label, send);
}

void offer_free_reply(Card& card, std::vector<std::string> replies) {
    set_buttons(card, {.label = "Reply", .needs_note = true});
    if (!replies.empty()) card.replies = std::move(replies);
}

}  // namespace pelko::readings
