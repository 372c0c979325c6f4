/*
 * Decides the fate of the user's words to Codex chats at closing: they are marked delivered,
 * handed back as entries, or posted as notices. An id in `in_transit` marks an entry that is still
 * this code's to settle, so whoever erases it there settles it, and others that find it gone keep
 * off. `queue_last_reply` leaves a timed-out text in that set for `take_texts_being_queued`, and
 * `end_app_servers_given_words` sets the flag that `take_words_unconfirmed` reads.
 * `let_codex_chats_go` empties the live chats and posts whatever is left, so it has to run after
 * the others.
 */
#include "core/agents/codex/shut_down.h"

#include <algorithm>

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/live_chat.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/queue_line.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/agents/codex/turns.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/held_words.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"

namespace pelko::codex {

namespace {

// Covers the wait for the turn in the line and the call to Codex's queue together, not each of
// them.
constexpr auto last_reply_timeout = 2s;

}  // namespace

// A chat listed in `codex_thread_ids` qualifies only while its record is interjectable; any other
// needs just an open Codex record that no app-server drives and that is no exec run.
bool queues_last_reply(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    const std::string id(chat_id);
    return record && record->session.agent == AgentKind::Codex && !record->app_driven &&
           !record->closed && !is_exec_run(state, chat_id) && !state.owned.codex.contains(id) &&
           (record->interjectable || !state.owned.codex_thread_ids.contains(id));
}

std::optional<sessions::Words::Entry> queue_last_reply(Core& core, LockedState& state,
                                                       const Card& answered, std::string text,
                                                       std::optional<sessions::Words::Id> words) {
    const auto deadline = steady_now() + last_reply_timeout;
    const auto& chat_id = *answered.session_id;
    const auto* record = state->store.sessions.find(chat_id);
    // Built before the next line moves `text` away, and while `record` is still valid: the lock is
    // given up further down.
    const QueuedMessage message{thread_id_of(state, chat_id), text, record->session.cwd};
    const auto id = sessions::carry_on_held_reply(state, answered, std::move(text), words);
    // Saved with the chat's other words on their way, for a kill while Codex takes them.
    state->codex->in_transit.insert(id);
    join_queue_line(state, chat_id, id);
    core.persist_queue->note_urgent_change();
    publish_core_change(core, state);
    const auto has_turn =
        with_deadline(deadline, [&] { return await_turn_in_line(core, state, chat_id, id); });
    // Running out of time and being told that the turn will not come are treated alike.
    if (!has_turn.value_or(false)) {
        // The words before it outlasted the time that Pelko has to close: these never left.
        leave_queue_line(state, chat_id, id);
        // The id can have been taken out while this waited. The entry is then someone else's to
        // settle, and the caller gets nothing to give back.
        if (!state->codex->in_transit.erase(id)) return std::nullopt;
        return state->sessions->words.settle(id);
    }
    state.unlock();
    // What the line left of the deadline: after 1.5 s of waiting, the queue gets 0.5 s. The floor
    // of zero keeps a late turn from giving a negative wait.
    const auto left = std::max(deadline - steady_now(), Duration::zero());
    const auto queued = queue_in_turn(core, message, id, left);
    state = core.lock();
    leave_queue_line(state, chat_id, id);
    // Checked before the result is looked at, so even a success changes nothing once another
    // caller has settled the entry.
    if (!state->codex->in_transit.contains(id)) return std::nullopt;
    // Codex may have them by now: the shut-down gives them back as unconfirmed.
    if (!queued && queued.error().code == ETIMEDOUT) return std::nullopt;
    state->codex->in_transit.erase(id);
    state->codex->queueing.erase(id);
    if (queued) {
        state->sessions->words.delivered(id);
        publish_core_change(core, state);
        return std::nullopt;
    }
    // Refused: they come back with what Codex said, as on any other way to its queue.
    auto refused = state->sessions->words.settle(id);
    if (refused) refused->reason = queued.error().message;
    return refused;
}

std::vector<sessions::Words::Entry> take_texts_being_queued(CoreState& state) {
    auto& codex = *state.codex;
    std::vector<sessions::Words::Entry> taken;
    // The set is emptied first, and ids no longer in `in_transit` are skipped. A
    // `queue_last_reply` that comes back after this finds its id gone and leaves the entry alone.
    for (const auto id : std::exchange(codex.queueing, {})) {
        if (!codex.in_transit.erase(id)) continue;
        if (auto entry = state.sessions->words.settle(id)) taken.push_back(*std::move(entry));
    }
    return taken;
}

void end_app_servers_given_words(Core& core) {
    auto state = core.lock();
    std::vector<std::string> ending;
    for (const auto& [chat_id, session] : state->codex->live) {
        if (session.given(state->sessions->words).empty()) continue;
        session.control.send(EndRequested{});
        ending.push_back(chat_id);
    }
    // An entry missing from `live` counts as ended, because it is removed when its process ends.
    const auto has_ended = [&](const std::string& chat_id) {
        const auto* session = lookup(state->codex->live, chat_id);
        return !session || session->has_ended;
    };
    // With nothing to end, `all_of` over the empty list is true at once and there is no wait.
    with_timeout(core.config.codex_end_wait,
                 [&] { state.wait_until([&] { return std::ranges::all_of(ending, has_ended); }); });
    // Runs under the same lock as the last look at `live`, so every id that remains has an entry
    // and `at` below cannot throw.
    std::erase_if(ending, has_ended);
    for (const auto& chat_id : ending) state->codex->live.at(chat_id).outlived_end_wait = true;
    state.unlock();
    // What the rollouts of those that go on show by now is delivered all the same.
    for (const auto& chat_id : ending) {
        // Read without the lock. The session is looked up afresh afterwards, since it may have
        // ended and left `live` in the meantime.
        const auto handed_on = words_handed_on(core, chat_id);
        auto relocked = core.lock();
        if (auto* session = lookup(relocked->codex->live, chat_id)) {
            LiveChat{core, relocked, chat_id, *session}.deliver_handed_on(handed_on);
        }
    }
}

std::vector<sessions::Words::Entry> take_words_unconfirmed(CoreState& state) {
    auto& words = state.sessions->words;
    std::vector<sessions::Words::Entry> taken;
    for (const auto& session : std::views::values(state.codex->live)) {
        if (!session.outlived_end_wait) continue;
        for (const auto& given : session.given(words)) {
            for (const auto& message : given.messages) {
                // Blank entries are settled too, but not handed back, so no empty text reaches the
                // user.
                auto entry = words.settle(message.words);
                if (entry && !text::is_blank(entry->text)) taken.push_back(*std::move(entry));
            }
        }
    }
    return taken;
}

void let_codex_chats_go(CoreState& state, Timestamp now) {
    const auto give_back = [&](const std::string& chat_id, std::string_view text,
                               bool has_thread = true) {
        if (text::is_blank(text)) return;
        post_unsent_text(state, chat_id, deck::closed_reason, text, now,
                         has_thread ? deck::Replies::Possible : deck::Replies::Impossible);
    };
    auto& codex = *state.codex;
    auto& words = state.sessions->words;
    // The map is moved out whole: the state already shows no running chats while the loop works
    // through the old sessions.
    for (const auto& [chat_id, session] : std::exchange(codex.live, {})) {
        if (auto* record = state.store.sessions.find(chat_id)) {
            record->app_driven = false;
            record->closed = true;
        }
        // Without a known thread there is nothing that a reply could continue, so the notices are
        // posted with replies marked impossible.
        const bool has_thread = state.owned.codex_thread_ids.contains(chat_id);
        give_back_card_replies(state, session.unsent_messages(), deck::closed_reason,
                               has_thread ? deck::Replies::Possible : deck::Replies::Impossible);
        give_back(chat_id, settle_texts(words, session.unsent_messages()), has_thread);
    }
    for (const auto& chat_id : std::views::keys(codex.questions)) {
        const auto replies = take_all_question_replies(state, chat_id);
        if (const auto sent = replies ? words.settle(*replies) : std::nullopt) {
            post_unsent_entry(state, *sent, deck::closed_reason, now);
        }
    }
    for (const auto& chat_id : std::views::keys(codex.hooks)) {
        give_back(chat_id, take_hook_note(state, chat_id).value_or(""));
        return_allowed_notes(state, chat_id, now, deck::closed_reason);
    }
    // Only now, because the loop above walks the keys of this map and takes the notes out of it.
    codex.hooks.clear();
    // Comes last, for the texts that nothing before has claimed. Ids that
    // `take_texts_being_queued` erased are no longer here, so they are not posted a second time.
    for (const auto id : std::exchange(codex.in_transit, {})) {
        if (const auto sent = words.settle(id))
            post_unsent_entry(state, *sent, deck::closed_reason, now);
    }
}

}  // namespace pelko::codex
