#include "core/agents/antigravity/editor/interactions.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/editor/step_cards.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/state.h"
#include "core/store/answer_rules.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

using antigravity_files::PendingStep;
using antigravity_files::PendingStepRead;
using sessions::Words;

PendingInteraction* interaction_of(CoreState& state, const Card& card) {
    auto* pending = lookup(state.antigravity->editor.interactions, *card.session_id);
    return pending && pending->card_id == card.id ? pending : nullptr;
}

void ask(Core& core, CoreState& state, const std::string& chat_id, PendingInteraction& pending,
         sessions::Place place) {
    const auto now = wall_now();
    Card card = antigravity_step_card(chat_id, pending.step, pending.responses.size(), now);
    pending.card_id = card.id;
    sessions::show_waiting_card(core, state, std::move(card), place, now);
}

/// All that the user typed for the step, on this card and on those before it.
std::optional<std::string> typed_text(const PendingInteraction& pending, const Answer& answer) {
    std::vector<std::string> notes;
    for (const auto& response : pending.responses) {
        if (auto note = response["writeInResponse"].copy_string())
            notes.push_back(*std::move(note));
    }
    if (auto note = answer_trimmed_note(answer)) notes.push_back(*std::move(note));
    return text::non_empty(text::join(notes, "\n\n"));
}

/// Takes the words out of those whose answer has yet to go to the bridge. False when they are not
/// there, given back by the shut-down.
bool take_unsent(CoreState& state, std::optional<Words::Id> words) {
    return words && std::erase(state.antigravity->editor.unsent_answers, *words);
}

/// The answer goes no further: what the user wrote on its card comes back, for its entry's reason
/// unless `reason` names another.
void give_back_answer(CoreState& state, const AnsweredCard& answered,
                      std::optional<std::string_view> reason = std::nullopt) {
    if (!take_unsent(state, answered.words)) return;
    const auto given = state.sessions->words.settle(*answered.words);
    if (!given) return;
    antigravity_not_reached_card(state, given->chat_id, reason.value_or(given->reason), given->text,
                                 &answered.card);
}

/// The step goes without its last answer: what the user wrote on its earlier questions comes back,
/// for its entry's reason unless `reason` names another.
void give_back_earlier_notes(CoreState& state, PendingInteraction& pending,
                             std::optional<std::string_view> reason = std::nullopt) {
    const auto id = std::exchange(pending.earlier_notes, std::nullopt);
    if (!id || !take_unsent(state, id)) return;
    if (const auto given = state.sessions->words.settle(*id)) {
        antigravity_not_reached_card(state, given->chat_id, reason.value_or(given->reason),
                                     given->text, answered_by(given));
    }
}

/// The entry that holds what the user wrote on the step's questions answered so far, which waits
/// for the step's last answer to carry it.
void keep_earlier_notes(CoreState& state, PendingInteraction& pending, const Card& card) {
    const auto typed = typed_text(pending, Answer{});
    if (!typed) return;
    auto& record = state.sessions->words;
    if (pending.earlier_notes && record.reword(*pending.earlier_notes, *typed)) return;
    Card shown;
    deck::card_live_fields(shown, card);
    pending.earlier_notes = record.enter({.chat_id = *card.session_id,
                                          .text = *typed,
                                          .reason = std::string(deck::stopped_waiting_reason),
                                          .answered = std::move(shown),
                                          .stage = Words::Stage::Sending});
    state.antigravity->editor.unsent_answers.push_back(*pending.earlier_notes);
}

/// The step is forgotten, so that the next sweep asks again if it still waits. What the user wrote
/// comes back with the reason.
void report_failure(CoreState& state, const Card& card, std::string_view reason,
                    std::optional<Words::Id> words) {
    auto* pending = interaction_of(state, card);
    const bool was_waiting = pending != nullptr;
    if (pending && pending->deferred) give_back_answer(state, *pending->deferred);
    if (pending) give_back_earlier_notes(state, *pending);
    if (was_waiting) state.antigravity->editor.interactions.erase(*card.session_id);
    const auto given = words ? state.sessions->words.settle(*words) : std::nullopt;
    if (!was_waiting && !given) return;
    antigravity_not_reached_card(state, *card.session_id, reason,
                                 given ? std::optional(given->text) : std::nullopt, &card);
}

void send_answer(Core& core, CoreState& state, PendingInteraction& pending,
                 const AnsweredCard& answered) {
    const auto& [card, answer, held] = answered;
    const auto& chat_id = *card.session_id;
    // Declining a question sends none of the step's answers, and so nothing written on them.
    const bool is_declined =
        answer.action == "deny" &&
        std::holds_alternative<antigravity_files::PendingQuestions>(pending.step.kind);
    const auto typed = is_declined ? answer_trimmed_note(answer) : typed_text(pending, answer);
    const size_t answered_before = pending.responses.size();
    auto interaction = antigravity_interaction(pending.step, card, answer, pending.responses);
    auto& record = state.sessions->words;
    const bool was_unsent = take_unsent(state, held);
    if (!interaction) {
        // The note waits with the step's other answers, and goes with the last of them.
        if (was_unsent) record.settle(*held);
        keep_earlier_notes(state, pending, card);
        if (pending.responses.size() > answered_before)
            ask(core, state, chat_id, pending, sessions::Place::Top);
        return;
    }

    // The entry carries all that the user typed for the step, until the bridge confirms it.
    if (is_declined) {
        give_back_earlier_notes(state, pending, deck::declined_reason);
    } else if (take_unsent(state, pending.earlier_notes)) {
        record.settle(*pending.earlier_notes);
    }
    pending.earlier_notes.reset();
    std::optional<Words::Id> words = was_unsent ? held : std::nullopt;
    if (typed && !(words && record.reword(*words, *typed))) {
        Card shown;
        deck::card_live_fields(shown, card);
        words = record.enter({.chat_id = chat_id,
                              .text = *typed,
                              .reason = std::string(deck::stopped_waiting_reason),
                              .answered = std::move(shown),
                              .stage = Words::Stage::Sending});
    }
    const auto on_reply = [card = card, words](Core& owner, CoreState& later,
                                               const BridgeReply& reply) {
        const bool in_flight = std::erase_if(later.antigravity->editor.replies_in_flight,
                                             [&](const ReplyInFlight& sent) {
                                                 return sent.request_id == reply.id;
                                             }) > 0;
        const auto carried = in_flight ? words : std::nullopt;
        if (!reply.ok) {
            report_failure(later, card, bridge_status_text(reply.status), carried);
        } else if (carried) {
            later.sessions->words.delivered(*carried);
        }
        // Delivered or given back, it leaves the state file.
        publish_core_change(owner, later);
    };
    const auto sent = antigravity_desktop_send(
        state, request::answer_step(chat_id, *std::move(interaction)), on_reply);
    if (!sent) return report_failure(state, card, sent.error().message, words);
    if (is_declined && words) {
        // The cancel that declines the question has no room for a note, which comes back now.
        if (const auto given = record.settle(*words)) {
            antigravity_not_reached_card(state, chat_id, deck::declined_question_reason,
                                         given->text, &card);
        }
    } else if (words) {
        state.antigravity->editor.replies_in_flight.push_back({*sent, *words});
    }
    if (answer.action == "stop") (void)cancel_antigravity_turn(state, chat_id);
}

void carry_out(Core& core, const AnsweredCard& answered) {
    const auto& chat_id = *answered.card.session_id;
    PendingStepRead read = run_blocking([&] {
        return antigravity_files::read_pending_antigravity_step(core.config.gemini_home, chat_id);
    });

    auto state = core.lock();
    auto* pending = interaction_of(state, answered.card);
    if (!pending || state->shutting_down) {
        give_back_answer(state, answered,
                         state->shutting_down ? std::optional(deck::closed_reason) : std::nullopt);
    } else if (!read) {
        pending->deferred = answered;
    } else if (*read != pending->step || sessions::is_helper_run(state->store, chat_id)) {
        refresh_interaction(core, state, chat_id, *std::move(read), wall_now());
        give_back_answer(state, answered);
    } else {
        send_answer(core, state, *pending, answered);
    }
    publish_core_change(core, state);
}

}  // namespace

bool refresh_interaction(Core& core, CoreState& state, const std::string& chat_id,
                         std::optional<PendingStep> step, Timestamp now) {
    if (sessions::is_helper_run(state.store, chat_id)) step.reset();
    auto& interactions = state.antigravity->editor.interactions;
    auto* known = lookup(interactions, chat_id);
    const bool was_waiting = known != nullptr;
    if (known && step == known->step) {
        if (auto answered = std::exchange(known->deferred, std::nullopt)) {
            answer_interaction(core, state, *std::move(answered));
        }
        return false;
    }
    if (known) {
        // An answer that waited for the step to be read again is for a step that has gone.
        if (known->deferred) give_back_answer(state, *known->deferred);
        give_back_earlier_notes(state, *known);
        deck::remove_card(state, known->card_id);
        interactions.erase(chat_id);
    }

    if (step) {
        auto& pending = interactions[chat_id] = {.step = *std::move(step)};
        ask(core, state, chat_id, pending, sessions::Place::InTurn);
        return true;
    }
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->session.state != SessionState::NeedsYou) return was_waiting;
    set_session_state(state.store, chat_id, SessionState::Working, now);
    return true;
}

void answer_interaction(Core& core, CoreState& state, AnsweredCard answered) {
    auto& record = state.sessions->words;
    auto& unsent = state.antigravity->editor.unsent_answers;
    if (answered.words && !record.move(*answered.words, Words::Stage::Sending)) {
        answered.words.reset();
    } else if (auto note = answer_trimmed_note(answered.answer); note && !answered.words) {
        Card shown;
        deck::card_live_fields(shown, answered.card);
        answered.words = record.enter({.chat_id = *answered.card.session_id,
                                       .text = *std::move(note),
                                       .reason = std::string(deck::stopped_waiting_reason),
                                       .answered = std::move(shown),
                                       .stage = Words::Stage::Sending});
    }
    if (answered.words && !contains(unsent, *answered.words)) unsent.push_back(*answered.words);
    core.tasks.spawn("antigravity answer",
                     [&core, answered = std::move(answered)] { carry_out(core, answered); });
}

}  // namespace pelko::antigravity
