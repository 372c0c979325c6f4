/*
 * Carries a chat's session from its stored record to the end of a turn. A finished turn is first
 * offered to the routine runs through `state.up.sessions`, and becomes a card only if they do not
 * take it. Apart from `lock_with_session`, the functions work on the state passed in and take no
 * lock.
 */
#include "core/sessions/live_sessions.h"

#include "base/utility.h"
#include "core/deck/card_files.h"
#include "core/deck/finished_cards.h"
#include "core/follow_ups/queue.h"
#include "core/follow_ups/state.h"
#include "core/readings/turn_readings.h"
#include "core/sessions/upcalls.h"

namespace pelko::sessions {

LockedState lock_with_session(Core& core, NewSession session) {
    // This `state` lives only as long as the `if`, so the lock is free again while the record is
    // made below.
    if (auto state = core.lock(); state->store.sessions.contains(session.id)) return state;

    auto record = run_blocking([&] { return new_session_record(std::move(session)); });
    auto state = core.lock();
    // Looked up again because another thread may have added the record while the lock was free;
    // that one stays, and ours is dropped.
    if (!state->store.sessions.contains(record.id())) {
        upsert_session_record(state->store, std::move(record));
    }
    return state;
}

void finish_turn(Core& core, CoreState& state, std::string_view chat_id, std::string_view message,
                 const std::optional<std::string>& notice, Timestamp now) {
    // A routine's run can still get a card: this is also false when `finish_routine_run` returns
    // false.
    if (end_routine_turn(core, state, chat_id, message, {}, now)) return;
    const auto card_id = deck::post_session_card(state, chat_id, message, notice, now);
    readings::start_turn_reading(core, state, card_id, message);
    deck::start_linking_card_files(core, state);
    state.up.sessions->check_found_run(core, state, chat_id, card_id, message, notice, now);
}

bool end_routine_turn(Core& core, CoreState& state, std::string_view chat_id,
                      std::string_view message, const RunEnd& end, Timestamp now) {
    if (!is_routine_run(state, chat_id)) return false;
    return state.up.sessions->finish_routine_run(core, state, chat_id, message, end, now);
}

bool settle_routine_chat(Core& core, CoreState& state, std::string_view chat_id,
                         std::optional<int> exit_code, std::string_view error, Timestamp now) {
    if (!is_routine_run(state, chat_id)) return false;
    // Unlike `end_routine_turn`, the result tells only that the chat is a routine's run, not how
    // settling went.
    state.up.sessions->settle_routine_run(core, state, chat_id, exit_code, error, now);
    return true;
}

bool is_routine_run(const CoreState& state, std::string_view chat_id) {
    // The empty id is refused first, as it would otherwise match a run stored with an empty chat
    // id.
    return !chat_id.empty() && contains(std::views::values(state.routine_runs), chat_id);
}

void release_session_notes(CoreState& state, std::string_view chat_id) {
    erase_id(state.follow_ups->interrupt_deadlines, chat_id);
    if (auto* queue = lookup(state.chats.follow_ups, chat_id)) follow_ups::pause_follow_ups(*queue);
}

bool holds_session_notes(const CoreState& state, std::string_view chat_id) {
    const auto* queue = lookup(state.chats.follow_ups, chat_id);
    // One unpaused follow-up is enough; an empty queue, or one with every item paused, holds
    // nothing.
    return state.follow_ups->interrupt_deadlines.contains(chat_id) ||
           (queue &&
            std::ranges::any_of(queue->items, [](const auto& item) { return !item.paused; }));
}

bool session_busy(const Store& store, std::string_view chat_id) {
    return store.replies_in_flight.contains(chat_id);
}

}  // namespace pelko::sessions
