/*
 * Decides which chats are still in use and clears away what is left of the others. A pass of
 * prune_stale_sessions first erases closed session records that nothing holds, then side entries
 * in the live state, then old options of owned chats, and last prunes the deck's card readings.
 * The order matters, since the later steps look in store.sessions and so must see which records
 * the same pass has just erased. The predicates only read the state and build on one another.
 */
#include "core/sessions/prune.h"

#include "base/clock.h"
#include "core/deck/cards.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"

namespace pelko::sessions {
namespace {

constexpr auto unused_limit = std::chrono::days(30);

/// A pin, a card or a routine's last run names the chat.
bool is_pointed_at(const CoreState& state, std::string_view chat_id) {
    const auto ran_it = [&](const Routine& routine) {
        return routine.last_run && routine.last_run->session_id == chat_id;
    };
    return state.store.pins.contains(chat_id) || deck::held_card_of(state.store, chat_id) ||
           !cards_for_session(state.store, chat_id).empty() ||
           std::ranges::any_of(state.routine_list, ran_it);
}

bool drop_ended_records(CoreState& state) {
    Store& store = state.store;
    std::vector<std::string> stale;
    for (const auto& record : store.sessions) {
        const auto& id = record.id();
        // One reason is enough to keep a record, and one that has not closed stays whatever else
        // is true.
        const bool is_retained = !record.closed || record.app_driven ||
                                 has_card_of_chat(store, id) || store.pins.contains(id) ||
                                 store.archive_undo.contains(id) || session_busy(store, id) ||
                                 state.chats.follow_ups.contains(id) ||
                                 // The roads that settle them read its agent's history.
                                 state.sessions->words.has_unsettled(id);
        if (!is_retained) stale.push_back(id);
    }
    // Erased after the loop, so that the walk over store.sessions is not disturbed; `stale` holds
    // copies of the ids, which outlive the records.
    for (const auto& id : stale) store.sessions.erase(id);
    return !stale.empty();
}

void drop_orphans(CoreState& state) {
    State& live = *state.sessions;
    // An entry is an orphan only when both the record and any card of the chat are gone, so a card
    // alone keeps what is stored beside it.
    const auto is_orphan = [&](const auto& entry) {
        return !state.store.sessions.contains(entry.first) &&
               !has_card_of_chat(state.store, entry.first);
    };
    erase_if(state.chats.last_messages, is_orphan);
    // A hook entry that still has something pending, or a stop hook, outlasts its record and card.
    std::erase_if(live.hooks, [&](const auto& entry) {
        const auto& hook = entry.second;
        return is_orphan(entry) && !hook.has_pending() && !hook.stop_hook;
    });
    std::erase_if(live.ended_calls, is_orphan);
    std::erase_if(live.agent_apps, [&](const auto& entry) {
        return is_orphan(entry) && !live.file_states.contains(entry.first);
    });
    // Must follow the pass over agent_apps: a chat dropped there loses its running time here in
    // the same prune.
    std::erase_if(live.desktop_running,
                  [&](const auto& entry) { return !live.agent_apps.contains(entry.first); });
    std::erase_if(live.spare, [&](const auto& id) { return !live.file_states.contains(id); });
}

}  // namespace

// Options without a last use never count as long unused. With the limit of 30 days, a last use 31
// days ago counts, but one exactly 30 days ago does not.
bool is_long_unused(const PersistedOwnedOpts& options, Timestamp now) {
    return options.last_used && *options.last_used < now - unused_limit;
}

bool is_driven(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    return (record && record->app_driven) || state.owned.starting.contains(chat_id);
}

bool is_known_session_id(const CoreState& state, std::string_view chat_id) {
    return session_busy(state.store, chat_id) || state.store.archived.contains(chat_id) ||
           is_pointed_at(state, chat_id);
}

bool session_still_referenced(const CoreState& state, std::string_view chat_id) {
    return is_driven(state, chat_id) || state.chats.follow_ups.contains(chat_id) ||
           state.chats.live_items.contains(chat_id) || is_known_session_id(state, chat_id);
}

// Being archived is not enough here, unlike in is_known_session_id.
bool own_run_still_referenced(const CoreState& state, std::string_view chat_id) {
    return state.store.sessions.contains(chat_id) || state.owned.starting.contains(chat_id) ||
           state.chats.live_items.contains(chat_id) || is_pointed_at(state, chat_id);
}

bool prune_stale_sessions(CoreState& state) {
    // Records and what is kept beside them are looked up in the deck's index, not set against a
    // list of every chat with a card: a pass costs what these records are, whatever the deck holds.
    const bool dropped = drop_ended_records(state);
    drop_orphans(state);
    const auto now = wall_now();
    for (auto* owned : {&state.owned.claude, &state.owned.codex}) {
        // Both conditions must hold: options unused for 31 days stay while a record, pin or card
        // names the chat, and unreferenced ones stay until the limit has passed.
        std::erase_if(*owned, [&](const auto& entry) {
            return is_long_unused(entry.second, now) &&
                   !own_run_still_referenced(state, entry.first);
        });
    }
    deck::prune_card_readings(state);
    // Tells of erased records alone; side entries or options dropped without one still give false.
    return dropped;
}

}  // namespace pelko::sessions
