/*
 * Joins a chat's `CodexLiveSession` to what the user sees, keeping the thread items, the store and
 * the record of the user's words in step with what the session sends. `find` bundles references
 * that hold only under the core lock. A message gets its words and its thread item in
 * `add_message`, leaves through `start_turn`, `start_queued_turn` or `steer_turn`, and ends as
 * delivered or, after a stop, in `return_after_stop`. Text handed over as a prompt is noted on the
 * way out, and the note is withdrawn if the messages come back.
 */
#include "core/agents/codex/live_chat.h"

#include <algorithm>
#include <ranges>

#include "base/utility.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/sessions/live_items.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/store/sessions.h"

namespace pelko::codex {

namespace {

// Null when the message has no thread item, so callers test the result. The search goes through
// `items()` and so signals a change of the thread even if the caller then changes nothing.
ThreadItem* item_showing(const LiveChat& chat, const Message& message) {
    return message.reply_id ? sessions::find_live_item(chat.items(), *message.reply_id) : nullptr;
}

std::vector<sessions::Words::Id> words_of(const std::vector<Message>& messages) {
    std::vector<sessions::Words::Id> words;
    std::ranges::transform(messages, std::back_inserter(words), &Message::words);
    return words;
}

}  // namespace

std::optional<LiveChat> LiveChat::find(Core& core, CoreState& state, std::string_view id) {
    auto* session = lookup(state.codex->live, id);
    if (!session) return std::nullopt;
    return LiveChat{core, state, id, *session};
}

void LiveChat::set_state(SessionState new_state) const {
    set_session_state(state.store, id, new_state, now);
}

void LiveChat::note_activity() const {
    if (auto* record = state.store.sessions.find(id)) record->active_at = now;
}

std::vector<ThreadItem>& LiveChat::items() const {
    signal_thread_changed(core, id);
    return sessions::live_items(state, id);
}

ThreadItem& LiveChat::add_item(ThreadRole role, std::string text) const {
    return items().emplace_back(sessions::new_thread_item(role, std::move(text)));
}

Message LiveChat::add_message(ThreadRole role, std::string text,
                              std::optional<sessions::Words::Id> entry,
                              std::optional<std::string> follow_up) const {
    auto& item = add_item(role, text);
    // An entry that cannot be taken over falls through to a new one, and only that new one records
    // `follow_up`.
    if (entry && words().take_over(*entry, "")) return {*entry, item.id};
    return new_message(words(), id, std::move(text), item.id, std::move(follow_up));
}

void LiveChat::start_turn(std::vector<Message> messages) const {
    // The ids are copied first because the messages are moved into the session. If the thread is
    // not open yet, `given` is empty and nothing is noted: `start_queued_turn` does that once the
    // text really goes out.
    const auto carried = words_of(messages);
    if (const auto given = session.start_turn(words(), std::move(messages))) {
        note_prompt_given(state, id, *given, carried);
    }
}

void LiveChat::start_queued_turn() const {
    const auto carried = words_of(session.queued);
    if (const auto given = session.start_queued_turn(words())) {
        note_prompt_given(state, id, *given, carried);
    }
}

void LiveChat::steer_turn(Message message) const {
    const auto carried = message.words;
    if (const auto given = session.steer_turn(words(), std::move(message))) {
        note_prompt_given(state, id, *given, {carried});
    }
}

void LiveChat::forget_given(const std::vector<Message>& messages) const {
    forget_prompts_given(state, id, words_of(messages));
}

void LiveChat::deliver(const Message& message) const {
    // Codex has them: they leave the state file at once, or a kill would give them back as still
    // on their way.
    if (words().delivered(message.words)) core.persist_queue->note_urgent_change();
    mark_delivered(message);
}

void LiveChat::deliver_answers() const {
    // The list is emptied before the first delivery, so a second call finds nothing to deliver
    // again.
    for (const auto& given : std::exchange(session.answers, {})) deliver(given.message);
}

void LiveChat::deliver_handed_on(const std::set<sessions::Words::Id>& handed_on) const {
    // Delivers and tells `erase_if` to drop the message in one step. A pending request loses only
    // its messages and stays in the map, since its answer is still to come.
    const auto is_handed_on = [&](const Message& message) {
        if (!handed_on.contains(message.words)) return false;
        deliver(message);
        return true;
    };
    std::erase_if(session.answers,
                  [&](const GivenAnswers& given) { return is_handed_on(given.message); });
    std::erase_if(session.steered, is_handed_on);
    for (auto& request : session.pending | std::views::values) {
        std::erase_if(request.messages, is_handed_on);
    }
}

void LiveChat::mark_delivered(const Message& message) const {
    auto* item = item_showing(*this, message);
    // Only a queued item changes: one that already has another role keeps it.
    if (item && item->role == ThreadRole::Queued) item->role = ThreadRole::User;
}

void LiveChat::mark_not_sent(const Message& message) const {
    if (auto* item = item_showing(*this, message)) sessions::mark_not_sent(*item);
}

void LiveChat::settle_queued_items() const {
    // With items A and B both queued and only B among the unsent messages, A becomes a user line
    // and B stays queued. A message missing from `unsent_messages` would thus show as delivered.
    const auto unsent = session.unsent_messages();
    for (auto& item : items()) {
        if (item.role == ThreadRole::Queued && !contains(unsent, item.id, &Message::reply_id)) {
            item.role = ThreadRole::User;
        }
    }
}

// Leaves the session's own lists alone: a message still in one of them goes on counting as unsent.
void LiveChat::return_after_stop(const std::vector<Message>& messages) const {
    forget_given(messages);
    for (const auto& message : messages) mark_not_sent(message);
    give_back_messages(state, id, messages, stopped_before_note, replies());
}

sessions::Words& LiveChat::words() const {
    return state.sessions->words;
}

deck::Replies LiveChat::replies() const {
    // The id to resume counts too, as a chat being resumed has no `thread_id` until its thread has
    // opened.
    const bool has_thread = session.thread_id || session.resume_thread_id;
    return has_thread ? deck::Replies::Possible : deck::Replies::Impossible;
}

void LiveChat::close() const {
    session.begin_close();
    if (auto* record = state.store.sessions.find(id)) record->closed = true;
}

}  // namespace pelko::codex
