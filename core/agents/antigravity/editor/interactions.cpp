#include "core/agents/antigravity/editor/interactions.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/editor/step_cards.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/cards.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/open_requests.h"
#include "core/store/answer_rules.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

using antigravity_files::PendingStep;
using antigravity_files::PendingStepRead;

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

/// The step is forgotten, so that the next sweep asks again if it still waits.
void report_failure(CoreState& state, const Card& card, std::string_view reason,
                    const std::optional<std::string>& typed) {
    if (!interaction_of(state, card)) return;
    state.antigravity->editor.interactions.erase(*card.session_id);
    antigravity_not_reached_card(state, *card.session_id, reason, typed, &card);
}

void send_answer(Core& core, CoreState& state, PendingInteraction& pending,
                 const AnsweredCard& answered) {
    const auto& [card, answer] = answered;
    const auto& chat_id = *card.session_id;
    const auto typed = typed_text(pending, answer);
    const size_t answered_before = pending.responses.size();
    auto interaction = antigravity_interaction(pending.step, card, answer, pending.responses);
    if (!interaction) {
        if (pending.responses.size() > answered_before)
            ask(core, state, chat_id, pending, sessions::Place::Top);
        return;
    }

    const auto on_reply = [card = card, typed](Core& owner, CoreState& later,
                                               const BridgeReply& reply) {
        if (reply.ok) return;
        report_failure(later, card, bridge_status_text(reply.status), typed);
        publish_core_change(owner, later);
    };
    const auto sent = antigravity_desktop_send(
        state, request::answer_step(chat_id, *std::move(interaction)), on_reply);
    if (!sent) return report_failure(state, card, sent.error().message, typed);
    if (answer.action == "stop") (void)cancel_antigravity_turn(state, chat_id);
}

void carry_out(Core& core, const AnsweredCard& answered) {
    const auto& chat_id = *answered.card.session_id;
    PendingStepRead read = run_blocking([&] {
        return antigravity_files::read_pending_antigravity_step(core.config.gemini_home, chat_id);
    });

    auto state = core.lock();
    auto* pending = interaction_of(state, answered.card);
    if (!pending || state->shutting_down) return;
    if (!read) {
        pending->deferred = answered;
    } else if (*read != pending->step || sessions::is_helper_run(state->store, chat_id)) {
        refresh_interaction(core, state, chat_id, *std::move(read), wall_now());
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
            answer_interaction(core, *std::move(answered));
        }
        return false;
    }
    if (known) {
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

void answer_interaction(Core& core, AnsweredCard answered) {
    core.tasks.spawn("antigravity answer",
                     [&core, answered = std::move(answered)] { carry_out(core, answered); });
}

}  // namespace pelko::antigravity
