/*
 * Decides which chats and cards count on this computer; true means that they do. Without a list of
 * agents everything counts. With one, a card is judged by its chat, and a chat by its agent and
 * then by whether Pelko runs it or the configuration watches others too.
 */
#include "core/state/chat_filter.h"

#include <ranges>

#include "base/utility.h"

namespace pelko::inline state {

// A Codex chat may be asked for by its own id or by its thread's, so both the keys and the values
// of `codex_thread_ids` are searched.
bool is_app_run(const CoreState& state, std::string_view chat_id) {
    const OwnedChats& owned = state.owned;
    const auto* record = state.store.sessions.find(chat_id);
    return (record && record->app_driven) || owned.find(chat_id) ||
           owned.starting.contains(chat_id) || owned.codex_thread_ids.contains(chat_id) ||
           contains(std::views::values(owned.codex_thread_ids), chat_id) ||
           contains(std::views::values(state.routine_runs), chat_id);
}

bool chat_filtered(const Core& core, const CoreState& state, std::string_view chat_id,
                   AgentKind agent) {
    if (!core.config.agents) return true;
    if (!core.config.serves(agent)) return false;
    // `watch` does not widen this: only chats of the command-line tool that Pelko owns count.
    if (agent == AgentKind::Antigravity) return state.owned.agy_cli.contains(chat_id);
    return core.config.watch || is_app_run(state, chat_id);
}

bool card_filtered(const Core& core, const CoreState& state, const Card& card) {
    if (!core.config.agents) return true;
    if (!card.session_id) return !card.agent || core.config.serves(*card.agent);
    if (card.agent) return chat_filtered(core, state, *card.session_id, *card.agent);
    const auto* record = state.store.sessions.find(*card.session_id);
    // A card that names a chat but no agent needs the chat's record to tell the agent; without one
    // it does not count.
    return record && chat_filtered(core, state, record->id(), record->session.agent);
}

}  // namespace pelko::inline state
