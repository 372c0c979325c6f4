#include "core/sessions/live_sessions.h"

#include "base/utility.h"
#include "core/deck/card_files.h"
#include "core/deck/finished_cards.h"

namespace pelko::sessions {

LockedState lock_with_session(Core& core, NewSession session) {
    if (auto state = core.lock(); state->store.sessions.contains(session.id)) return state;

    auto record = run_blocking([&] { return new_session_record(std::move(session)); });
    auto state = core.lock();
    if (!state->store.sessions.contains(record.id())) {
        upsert_session_record(state->store, std::move(record));
    }
    return state;
}

void finish_turn(Core& core, CoreState& state, std::string_view chat_id, std::string_view message,
                 const std::optional<std::string>& notice, Timestamp now) {
    deck::post_session_card(state, chat_id, message, notice, now);
    deck::start_linking_card_files(core, state);
}

void release_session_notes(CoreState& state, std::string_view chat_id) {
    auto* queue = lookup(state.chats.follow_ups, chat_id);
    if (!queue) return;
    queue->paused = !queue->items.empty();
    for (auto& follow_up : queue->items) {
        follow_up.paused = true;
        if (follow_up.status == FollowUpStatus::Sending) {
            follow_up.status = FollowUpStatus::Unconfirmed;
            ++follow_up.revision;
        } else if (follow_up.status == FollowUpStatus::Stopping) {
            follow_up.status.reset();
            follow_up.timing = FollowUpTiming::WhenFinished;
            ++follow_up.revision;
        }
    }
}

bool session_busy(const Store& store, std::string_view chat_id) {
    return store.replies_in_flight.contains(chat_id);
}

}  // namespace pelko::sessions
