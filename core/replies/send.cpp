#include "core/replies/send.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/chats.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/replies.h"
#include "core/chats/chat_files.h"
#include "core/chats/reconcile.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/follow_ups/delivery.h"
#include "core/replies/answers.h"
#include "core/replies/claude_notes.h"
#include "core/replies/state.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/held_words.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::replies {
namespace {

/// Longer than a process is given to end.
constexpr auto between_turns_limit = 13s;
constexpr std::string_view session_gone_text = "That session is gone.";
constexpr std::string_view unreachable_text = "Pelko can't reach this session right now.";

void count_send(Store& store, std::string_view chat_id) {
    ++store.replies_in_flight[std::string(chat_id)];
}

void uncount_send(Core& core, CoreState& state, std::string_view chat_id) {
    auto& counts = state.store.replies_in_flight;
    if (--*lookup(counts, chat_id) == 0) erase_id(counts, chat_id);
    sessions::prune_stale_sessions(state);
    publish_core_change(core, state);
}

/// The user's messages reach a chat in the order in which they were written. One that interrupts
/// Pelko's own Claude Code goes in the place of an answer held for a request of its turn, which
/// then comes back (`claude::send_in_place_of_answer`): true when the message went so.
Result<bool> send_held_reply_first(Core& core, std::string_view chat_id, std::string_view text,
                                   SendMode mode) {
    auto state = core.lock();
    const auto* held = deck::held_card_of(state->store, chat_id);
    if (held && mode == SendMode::Interrupt &&
        claude::send_in_place_of_answer(core, state, chat_id, held->id,
                                        std::string(text::trim(text)))) {
        sessions::take_over_helper_run(state->store, chat_id, "replied", wall_now());
        core.persist_queue->note_urgent_change();
        publish_core_change(core, state);
        state.unlock();
        flush_persist_now(core);
        return true;
    }
    if (!settle_held_words_of_chat(core, state, chat_id)) return false;
    const Store& store = state->store;
    const bool must_wait =
        sessions::session_busy(store, chat_id) || has_blocking_request(store, chat_id);
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
    if (must_wait) return fail("Your first reply is being handled. Check the chat and try again.");
    return false;
}

bool is_between_turns(const CoreState& state, std::string_view chat_id) {
    return claude::own_process(state, chat_id) == claude::OwnProcess::Ending ||
           state.owned.starting.contains(chat_id);
}

/// Takes the lock at a moment when the chat's process is neither ending nor starting.
Result<LockedState> lock_when_settled(Core& core, std::string_view chat_id) {
    auto settled = with_timeout(between_turns_limit, [&] {
        auto state = core.lock();
        state.wait_until([&] { return state->shutting_down || !is_between_turns(state, chat_id); });
        return state;
    });
    if (!settled)
        return fail("This session is still finishing its previous turn. Try again in a moment.");
    if ((*settled)->shutting_down) return closing_failure();
    return *std::move(settled);
}

Result<void> route_note(Core& core, const std::string& chat_id, Note note) {
    if (!core.lock()->store.sessions.contains(chat_id)) {
        const bool is_found =
            run_blocking([&] { return chats::reconcile_session_record(core, chat_id); });
        if (!is_found) antigravity::adopt_conversation(core, chat_id);
    }
    auto state = TRY(lock_when_settled(core, chat_id));
    TRY(follow_ups::find_current_follow_up(state, chat_id, note.follow_up_id));
    const auto* record = state->store.sessions.find(chat_id);
    if (!record) return fail(std::string(session_gone_text));

    switch (record->session.agent) {
        case AgentKind::Claude:
            return send_claude_note(core, std::move(state), chat_id, std::move(note));
        case AgentKind::Codex:
            state.unlock();
            return codex::codex_send_reply(core, chat_id,
                                           {.text = std::move(note.text),
                                            .mode = note.mode,
                                            .answers_card = note.answers_card,
                                            .follow_up_id = note.follow_up_id,
                                            .words = note.card_reply,
                                            .hand_over = [id = note.card_reply](CoreState& locked) {
                                                return !id || let_go_of_card_reply(locked, *id);
                                            }});
        case AgentKind::Antigravity:
            // A reply to a card goes on as the chat's own card replies do, in the same entry.
            if (note.card_reply) {
                if (!let_go_of_card_reply(state, *note.card_reply)) return {};
                return antigravity::send_card_reply(core, state, *note.card_reply);
            }
            return antigravity::send_message(core, state, chat_id, std::move(note.text), note.mode,
                                             std::move(note.follow_up_id));
    }
    std::unreachable();
}

/// A chat that was looked for in vain, and that no card or hook ever named an agent for, may not be
/// gone at all: Pelko only cannot tell where it is.
std::string_view failure_reason(const CoreState& state, const sessions::Words::Entry& reply,
                                std::string_view error) {
    const auto& chat_id = reply.chat_id;
    const bool named_agent = reply.answered && reply.answered->agent;
    const bool is_unknown = !named_agent && !state.store.sessions.contains(chat_id) &&
                            !state.sessions->hooks.contains(chat_id);
    return is_unknown && error == session_gone_text ? unreachable_text : error;
}

/// Settles the reply to a card, which failed or found Pelko closing, on a notice that says why.
void give_back(CoreState& state, sessions::Words::Id id, std::string_view error, Timestamp now) {
    // A message that the user wrote behind the reply comes back with it, unless other words on
    // their way to the chat, as another reply, take it to the agent.
    if (const auto* sending = state.sessions->words.find(id)) {
        codex::fold_note_left_behind(state, id, sending->chat_id);
    }
    const auto reply = state.sessions->words.settle(id);
    if (!reply) return;
    const auto& chat_id = reply->chat_id;
    const auto reason = failure_reason(state, *reply, error);
    const auto* record = state.store.sessions.find(chat_id);
    if (record &&
        (record->closed || (record->session.agent == AgentKind::Codex && !record->app_driven))) {
        set_session_state(state.store, chat_id, SessionState::Idle, now);
    }
    erase_id(state.chats.last_messages, chat_id);
    deck::post_undelivered_reply(state, chat_id, reason, reply->text, now,
                                 reply->answered ? &*reply->answered : nullptr);
}

/// The record's entry holds the reply until it has arrived or come back; the shut-down may have
/// given it back before it set off.
void deliver_card_reply(Core& core, sessions::Words::Id id, const std::string& chat_id) {
    std::optional<std::string> text;
    {
        const auto state = core.lock();
        if (const auto* reply = state->sessions->words.find(id)) text = reply->text;
    }
    Result<void> sent;
    if (text) {
        sent = send_session_note(
            core, chat_id, {.text = *std::move(text), .answers_card = true, .card_reply = id});
    }
    auto state = core.lock();
    // Unless an agent's queue took it over, or the shut-down gave it back.
    if (state->replies->card_replies.erase(id)) {
        if (sent) {
            state->sessions->words.delivered(id);
        } else {
            // As the shut-down gives back the rest, whichever comes first.
            give_back(state, id,
                      is_closing_failure(sent.error()) ? std::string(deck::closed_reason)
                                                       : sent.error().message,
                      wall_now());
        }
    }
    uncount_send(core, state, chat_id);
}

}  // namespace

Result<void> core_send_message(Core& core, std::string_view chat_id, std::string_view text,
                               SendMode mode) {
    if (!run_blocking([&] { return chats::chat_view_allowed(core, chat_id); })) {
        return fail("This chat isn't enabled on the host.");
    }
    if (!text::is_blank(text) && TRY(send_held_reply_first(core, chat_id, text, mode))) return {};
    return send_session_note(core, chat_id, {.text = std::string(text), .mode = mode});
}

Result<void> send_session_note(Core& core, std::string_view chat_id, Note note) {
    note.text = std::string(text::trim(note.text));
    if (note.text.empty()) return {};
    {
        auto state = core.lock();
        sessions::take_over_helper_run(state->store, chat_id, "replied", wall_now());
        count_send(state->store, chat_id);
    }
    Result<void> sent;
    {
        const Finally uncount([&] { uncount_send(core, core.lock(), chat_id); });
        sent = route_note(core, std::string(chat_id), std::move(note));
    }
    // What now waits for the agent is on disk before the sender hears that it went, by whichever
    // agent's road it went.
    if (sent) {
        core.persist_queue->note_urgent_change();
        // Should its agent end before its next step, what waited for that step comes back then.
        sessions::follow_agent_of_waiting_words(core, core.lock(), chat_id);
    }
    flush_persist_now(core);
    return sent;
}

void send_card_reply(Core& core, CoreState& state, Card answered, std::string text, Timestamp now) {
    const auto chat_id = *answered.session_id;
    send_card_reply(core, state,
                    state.sessions->words.enter({.chat_id = chat_id,
                                                 .text = std::move(text),
                                                 .answered = std::move(answered),
                                                 .stage = sessions::Words::Stage::Sending}),
                    now);
}

void send_card_reply(Core& core, CoreState& state, sessions::Words::Id id, Timestamp now) {
    auto& words = state.sessions->words;
    if (!words.find(id) || !state.replies->card_replies.insert(id).second) return;
    words.move(id, sessions::Words::Stage::Sending);
    const auto chat_id = words.find(id)->chat_id;
    count_send(state.store, chat_id);
    set_session_state(state.store, chat_id, SessionState::Working, now);
    core.tasks.spawn("card reply", [&core, id, chat_id] { deliver_card_reply(core, id, chat_id); });
}

bool let_go_of_card_reply(CoreState& state, sessions::Words::Id id) {
    return state.sessions->words.find(id) && state.replies->card_replies.erase(id) > 0;
}

bool card_reply_on_its_way(const CoreState& state, std::string_view chat_id) {
    return std::ranges::any_of(state.replies->card_replies, [&](sessions::Words::Id id) {
        const auto* entry = state.sessions->words.find(id);
        return entry && entry->chat_id == chat_id;
    });
}

void save_card_replies(const CoreState& state, Persisted& saved) {
    // One that an agent's queue took over is saved by that queue.
    for (const auto id : state.replies->card_replies) {
        if (const auto* reply = state.sessions->words.find(id))
            saved.pending_desktop_replies[reply->chat_id].push_back(reply->text);
    }
}

void return_card_replies(CoreState& state, Timestamp now) {
    for (const auto id : std::exchange(state.replies->card_replies, {}))
        give_back(state, id, deck::closed_reason, now);
}

}  // namespace pelko::replies
