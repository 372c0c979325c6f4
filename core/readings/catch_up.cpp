/*
 * Finds finished cards that are out of date or lack a reading and sets their reading going.
 * Candidates are gathered under the lock and compared with the last message saved for their chat.
 * Requests only add entries to the state; read_waiting_cards is then called, with the lock
 * released, to work on them. At launch everything missing is requested, while the periodic check
 * acts only when a cooldown has ended or a route has improved.
 */
#include "core/readings/catch_up.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/transcript.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/messages/prose.h"
#include "core/readings/turn_readings.h"
#include "core/readings/upcalls.h"
#include "core/readings/worker.h"
#include "core/state/chat_filter.h"
#include "core/store/cards.h"

namespace pelko::readings {
namespace {

/// A card that was made from an agent's message.
struct Candidate {
    std::string card_id;
    std::string chat_id;
    AgentKind agent;
};

// Takes cards from the deck and from the skipped ones, but only those with a chat, a record and a
// known author that pass the chat filter. The ids are copied, so the result outlives the lock and
// changes to the lists.
std::vector<Candidate> finished_card_candidates(const Core& core, const CoreState& state) {
    std::vector<Candidate> candidates;
    for (const auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (const Card& card : *cards) {
            if (card.kind != CardKind::Finished || card.routine || !card.session_id) continue;
            if (!state.cards.records.contains(card.id) || !card_filtered(core, state, card))
                continue;
            if (const auto agent = author_of(state.store, card))
                candidates.push_back({card.id, *card.session_id, *agent});
        }
    }
    return candidates;
}

// Points into the state, so use it only under the lock. A blank message counts as none.
const std::string* last_message(const CoreState& state, const Candidate& candidate) {
    const auto* message = lookup(state.chats.last_messages, candidate.chat_id);
    return message && !text::is_blank(*message) ? message : nullptr;
}

/// Where no message was saved for a conversation of the editor, its transcript has one.
void recall_antigravity_messages(Core& core) {
    const auto candidates = finished_card_candidates(core, core.lock());
    for (const auto& [card_id, chat_id, agent] : candidates) {
        if (agent != AgentKind::Antigravity || core.lock()->chats.last_messages.contains(chat_id))
            continue;
        // Runs without the lock, so that others need not wait while the transcript is read.
        auto message = run_blocking([&] {
            return antigravity_files::latest_planner_response(core.config.gemini_home, chat_id);
        });
        // A message that was saved in the meantime is kept, since try_emplace does not overwrite.
        if (message) core.lock()->chats.last_messages.try_emplace(chat_id, *std::move(message));
    }
}

void begin_launch_window(Core& core, CoreState& state) {
    // Later calls, such as after a sign-in, do not start a second window.
    if (state.readings->launched_at) return;
    state.readings->launched_at = steady_now();
    core.tasks.spawn("launch window", [&core, end = steady_now() + core.config.launch_window] {
        sleep_until(end);
        read_waiting_cards(core, "the wait for Antigravity is over");
    });
}

void request_missing_readings(Core& core, CoreState& state) {
    deck::prune_card_readings(state);
    for (const auto& candidate : finished_card_candidates(core, state)) {
        const auto* message = last_message(state, candidate);
        if (!message) continue;
        // The candidates were gathered under this same lock from the lists of cards, so the card
        // is expected to be found.
        if (const auto pass =
                missing_reading(state, *listed_card(state.store, candidate.card_id), *message)) {
            request_reading(state, candidate.card_id, *message, candidate.agent, *pass);
        }
    }
}

bool has_waiting_cards(CoreState& state) {
    deck::prune_card_readings(state);
    return !state.readings->entries.empty();
}

bool route_came_up(const HelperSurvey& before, const HelperSurvey& now) {
    const auto improved = [&](AgentKind agent) {
        // An agent counts only if it is a route now and stands higher than in the last survey.
        // Getting better without being a route starts nothing.
        return now.is_route(agent) && now.of(agent) > before.of(agent);
    };
    return (now.cross_help && !before.cross_help) || std::ranges::any_of(all_agents, improved);
}

}  // namespace

void catch_up_stale_cards(Core& core) {
    // Goes before the lock below, because it takes the lock itself.
    recall_antigravity_messages(core);
    auto state = core.lock();
    bool changed = false;
    for (const auto& candidate : finished_card_candidates(core, state)) {
        const auto* message = last_message(state, candidate);
        if (message && state->cards.records.at(candidate.card_id).digest !=
                           messages::short_text_hash(*message)) {
            // With "|=" the call is made for each stale card; "||" would skip it after the first
            // success.
            changed |= deck::redeliver_for_chat(state, candidate.chat_id);
        }
    }
    if (changed) publish_core_change(core, state);
}

void resume_after_launch(Core& core) {
    if (!core.config.helper) return;
    catch_up_stale_cards(core);
    {
        // The block ends the lock before the reading starts.
        auto state = core.lock();
        begin_launch_window(core, state);
        request_missing_readings(core, state);
    }
    read_waiting_cards(core, "launch or sign-in");
}

void watch_helper_routes(Core& core) {
    // Runs before the early return, so expired marks are cleared even when no card waits.
    const bool cooled_down = !core.up.readings->expire_claude_usage_marks(core).empty();
    if (!core.config.helper || !has_waiting_cards(core.lock())) return;

    const auto survey = survey_helpers(core);
    // Keeps this survey for the next round. On the first round there is no earlier one to compare
    // with, so no route can count as having come up.
    const auto before = std::exchange(core.lock()->readings->watched, survey);
    if (cooled_down) {
        read_waiting_cards(core, "Claude usage cooldown expired");
    } else if (before && route_came_up(*before, survey)) {
        read_waiting_cards(core, "a route came up");
    }
}

}  // namespace pelko::readings
