#include "core/sessions/hook_chats.h"

#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/follow_ups/delivery.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/chat_runs.h"
#include "core/sessions/held_words.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::sessions {
namespace {

constexpr std::string_view session_gone = "That session is gone.";

/// The exit code by which a Stop hook makes Claude Code go on with the hook's error output.
constexpr std::int32_t wake_exit_code = 2;

std::unexpected<Error> out_of_reach(const CoreState& state, std::string_view chat_id,
                                    std::string_view reason) {
    const bool is_held_open = state.sessions->spare.contains(chat_id);
    return fail(std::string(is_held_open ? deck::open_in_claude_notice : reason));
}

bool takes_notes(const SessionRecord& record) {
    return is_active(record.session.state) && record.interjectable && !record.closed;
}

bool is_held(const OpenRequest& open) {
    return open.waits_only_on(RouteKind::ClaudeHook);
}

/// An agent that waits for a permission can be spoken to at once, by refusing it.
bool refuse_held_requests(CoreState& state, const SessionRecord& record,
                          const std::optional<std::string>& note, SendMode mode) {
    return is_active(record.session.state) &&
           refuse_requests(state, record.id(), is_held,
                           Deny{.message = user_note_reason(note, mode), .interrupt = !note}, note);
}

/// The same with words that are in the record already.
bool refuse_held_requests(CoreState& state, const SessionRecord& record, Words::Id words,
                          const std::string& note) {
    return is_active(record.session.state) &&
           refuse_requests(state, record.id(), is_held,
                           Deny{.message = user_note_reason(note, SendMode::NextStep)}, words);
}

void wake_with_reply(CoreState& state, std::string_view chat_id, std::string text, Timestamp now,
                     std::optional<std::string> follow_up = std::nullopt) {
    auto& hook = hook_state(state, chat_id);
    hook.pending =
        PendingReply{.words = wait_for_next_step(state, chat_id, std::move(text),
                                                 hook.take_pending(), std::move(follow_up))};
    wake_stop_hook_for_reply(state, chat_id, now);
}

/// Takes what was pending for the agent, with words that are in the record already after any words
/// that waited before them, as one entry. Gives that entry.
Words::Id join_pending(CoreState& state, std::string_view chat_id, HookState& hook,
                       Words::Id words) {
    const auto earlier = hook.take_pending();
    const bool folded = earlier && state.sessions->words.fold(*earlier, words);
    // A follow-up being sent among them goes on with them, from here alone.
    if (folded) follow_ups::hand_joined_follow_up_to_its_road(state, chat_id);
    return folded ? *earlier : words;
}

/// The same for words that are in the record already, which become the pending reply.
void wake_with_reply(CoreState& state, std::string_view chat_id, Words::Id words, Timestamp now) {
    auto& hook = hook_state(state, chat_id);
    // The agent was told to ask for the reply before them: they go with it, which keeps its place.
    if (auto* asked = hook.awaits_reply_question() ? hook.pending_reply() : nullptr;
        asked && state.sessions->words.fold(asked->words, words)) {
        follow_ups::hand_joined_follow_up_to_its_road(state, chat_id);
        return;
    }
    hook.pending = PendingReply{.words = join_pending(state, chat_id, hook, words)};
    wake_stop_hook_for_reply(state, chat_id, now);
}

/// Words that are in the record already wait for the agent's next tool call, or for the end of its
/// turn, which makes them a reply. A stop or a note that waits keeps its mode and the call that it
/// goes in at, and carries them.
void leave_for_next_step(CoreState& state, std::string_view chat_id, Words::Id words) {
    auto& hook = hook_state(state, chat_id);
    const auto* earlier = hook.pending_note();
    auto note = earlier ? *earlier : PendingNote{};
    note.words = join_pending(state, chat_id, hook, words);
    hook.pending = std::move(note);
}

}  // namespace

bool takes_card_reply(const CoreState& state, std::string_view chat_id) {
    const auto* hook = lookup(state.sessions->hooks, chat_id);
    if (!hook) return false;
    return hook->can_wake() || hook->awaits_reply_question() ||
           (hook->goes_on_with_reply && !agent_of_chat_ended(state, chat_id));
}

namespace {

/// A wake-up that its Stop hook never read: no agent is to ask for the reply, which would wait for
/// nobody, so it comes back at once. It says that the session ended only where the hook went with
/// its agent: a hook may go while its agent lives on. True when it did.
bool give_back_unread_wake(CoreState& state, std::string_view chat_id, HookState& hook,
                           ConnectionId connection, HookEnd end) {
    const auto* reply = hook.pending_reply();
    if (!reply || !reply->handed_over || reply->woken_by != connection) return false;
    const auto unsent = take_pending_words(state, hook);
    const auto reason =
        end == HookEnd::AgentEnded ? deck::session_gone_reason : std::string_view(moved_on_reason);
    deck::session_ended_card(state, chat_id, reason, unsent ? unsent->text : "", wall_now(),
                             answered_by(unsent));
    return true;
}

/// The hooks that hold the chat's requests that `chosen` picks.
std::vector<ConnectionId> holding_hooks(const CoreState& state, std::string_view chat_id,
                                        const std::function<bool(const OpenRequest&)>& chosen) {
    std::vector<ConnectionId> hooks;
    for (const auto& [card_id, open] : state.sessions->open_requests) {
        if (open.request.chat_id != chat_id || !chosen(open)) continue;
        for (const auto& route : open.routes) {
            if (route.connection) hooks.push_back(*route.connection);
        }
    }
    return hooks;
}

}  // namespace

bool refuse_requests(CoreState& state, std::string_view chat_id,
                     const std::function<bool(const OpenRequest&)>& chosen, const Deny& refusal,
                     const std::optional<std::string>& written) {
    auto hooks = holding_hooks(state, chat_id, chosen);
    // What the user wrote on those cards does not go with the refusal.
    const auto unheard = written ? deck::message_instead_reason : deck::stopped_before_note_reason;
    if (!settle_requests(state, chat_id, chosen, refusal, unheard)) return false;
    if (written && !hooks.empty()) {
        state.sessions->words.enter({.chat_id = std::string(chat_id),
                                     .text = *written,
                                     .connections = std::move(hooks),
                                     .reason = std::string(moved_on_reason)});
    }
    return true;
}

bool refuse_requests(CoreState& state, std::string_view chat_id,
                     const std::function<bool(const OpenRequest&)>& chosen, const Deny& refusal,
                     Words::Id written) {
    auto hooks = holding_hooks(state, chat_id, chosen);
    if (!settle_requests(state, chat_id, chosen, refusal, deck::message_instead_reason)) {
        return false;
    }
    auto& words = state.sessions->words;
    // Requests that no hook held took the refusal by their own way.
    hooks.empty() ? words.delivered(written) : words.carry(written, std::move(hooks));
    return true;
}

Words::Id wait_for_next_step(CoreState& state, std::string_view chat_id, std::string text,
                             std::optional<Words::Id> earlier,
                             std::optional<std::string> follow_up) {
    auto& words = state.sessions->words;
    if (earlier && words.append(*earlier, text, follow_up)) {
        follow_ups::hand_joined_follow_up_to_its_road(state, chat_id);
        return *earlier;
    }
    return words.enter({.chat_id = std::string(chat_id),
                        .text = std::move(text),
                        .reason = std::string(moved_on_reason),
                        .stage = Words::Stage::NextStep,
                        .follow_up = std::move(follow_up)});
}

std::optional<Words::Entry> take_pending_words(CoreState& state, HookState& hook) {
    const auto words = hook.take_pending();
    return words ? state.sessions->words.settle(*words) : std::nullopt;
}

HookState& hook_state(CoreState& state, std::string_view chat_id) {
    auto& hooks = state.sessions->hooks;
    auto* known = lookup(hooks, chat_id);
    return known ? *known : hooks[std::string(chat_id)];
}

Result<void> send_note_by_hooks(CoreState& state, std::string_view chat_id, std::string text,
                                SendMode mode, Timestamp now,
                                std::optional<std::string> follow_up) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return fail(std::string(session_gone));

    // A chat that its hooks do not reach gets no state of theirs for the attempt.
    auto* known = lookup(state.sessions->hooks, chat_id);
    // An agent that waits for a permission hears the words at once, as it does a card's reply,
    // even where it was woken for a reply that it has yet to ask for.
    if (refuse_held_requests(state, *record, text, mode)) {
        set_session_state(state.store, chat_id, SessionState::Working, now);
    } else if (auto* reply = known ? known->pending_reply() : nullptr) {
        reply->words =
            wait_for_next_step(state, chat_id, std::move(text), reply->words, std::move(follow_up));
    } else if (known && known->can_wake()) {
        wake_with_reply(state, chat_id, std::move(text), now, std::move(follow_up));
    } else if (takes_notes(*record)) {
        auto& hook = hook_state(state, chat_id);
        hook.pending =
            PendingNote{.words = wait_for_next_step(state, chat_id, std::move(text),
                                                    hook.take_pending(), std::move(follow_up)),
                        .mode = mode};
    } else {
        return out_of_reach(state, chat_id,
                            "Pelko can't reach this session right now: it started before Pelko was "
                            "connected, or it stopped listening. Reply in its own window.");
    }
    return {};
}

Result<void> send_card_reply_by_hooks(CoreState& state, std::string_view chat_id, Words::Id words,
                                      const std::function<bool(CoreState&)>& let_go,
                                      Timestamp now) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return fail(std::string(session_gone));
    // No Stop hook waits to take it, whether one went since the reply was given or none waited
    // then, and no turn goes on with an earlier reply: the reason says so, and nothing of when,
    // unless the chat's agent was seen to end.
    if (!takes_card_reply(state, chat_id)) {
        return out_of_reach(state, chat_id,
                            agent_of_chat_ended(state, chat_id) ? deck::session_gone_reason
                                                                : deck::unreachable_notice);
    }
    const auto* hook = lookup(state.sessions->hooks, chat_id);
    const bool wakes = hook->can_wake() || hook->awaits_reply_question();
    auto& record_of_words = state.sessions->words;
    const auto* reply = record_of_words.find(words);
    // Given back by the shut-down since it set off.
    if (!reply || !let_go(state)) return fail("Pelko is shutting down.");

    // From here on the hooks settle it, for the reason of words that they carry.
    const auto note = reply->text;
    record_of_words.take_over(words, std::string(moved_on_reason), Words::Stage::NextStep);
    if (refuse_held_requests(state, *record, words, note)) {
        set_session_state(state.store, chat_id, SessionState::Working, now);
    } else if (wakes) {
        wake_with_reply(state, chat_id, words, now);
    } else {
        leave_for_next_step(state, chat_id, words);
    }
    return {};
}

Result<void> send_card_reply_by_hooks(CoreState& state, std::string_view chat_id, std::string text,
                                      Timestamp now, const Card* answered) {
    std::optional<Card> shown;
    if (answered) deck::card_live_fields(shown.emplace(), *answered);
    auto& record_of_words = state.sessions->words;
    const auto words = record_of_words.enter({.chat_id = std::string(chat_id),
                                              .text = std::move(text),
                                              .answered = std::move(shown),
                                              .stage = Words::Stage::Sending});
    auto sent = send_card_reply_by_hooks(
        state, chat_id, words, [](CoreState&) { return true; }, now);
    // The caller gives back what could not go.
    if (!sent) record_of_words.settle(words);
    return sent;
}

Result<void> stop_chat_turn(CoreState& state, std::string_view chat_id, Timestamp now) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return fail(std::string(session_gone));
    if (!is_active(record->session.state)) return fail("It isn't working on anything.");

    if (refuse_held_requests(state, *record, std::nullopt, SendMode::Interrupt)) {
        interrupt_card(state, chat_id, now);
        return {};
    }
    if (!takes_notes(*record)) {
        return fail(
            "Pelko can't stop this session: it started before Pelko was connected. Stop it in its "
            "own window.");
    }
    auto& hook = hook_state(state, chat_id);
    // An agent woken for a reply goes on all the same, to meet the stop at its next tool call.
    hook.goes_on_with_reply |= hook.awaits_reply_question();
    if (const auto unsent = take_pending_words(state, hook)) {
        deck::post_undelivered_reply(state, chat_id, deck::stopped_before_note_reason, unsent->text,
                                     now, answered_by(unsent));
    }
    hook.pending = PendingNote{.mode = SendMode::Interrupt};
    return {};
}

void wake_stop_hook_for_reply(CoreState& state, std::string_view chat_id, Timestamp now) {
    auto* hook = lookup(state.sessions->hooks, chat_id);
    auto* reply = hook ? hook->pending_reply() : nullptr;
    if (!reply || reply->handed_over || !hook->can_wake()) return;

    reply->handed_over = true;
    reply->woke_up = false;
    reply->woken_by = hook->stop_hook->connection;
    reply->woken_run = hook->stop_hook->run;
    hook->stop_hook->slot.answer(
        {.error_output = std::string(reply_instruction) + '\n', .exit_code = wake_exit_code},
        std::string(chat_id));
    hook->stop_hook.reset();

    deck::remove_finished_cards(state, chat_id, deck::Spare::KeptNotices);
    set_replyable(state, chat_id, false);
    set_session_state(state.store, chat_id, SessionState::Working, now);
}

bool give_back_reply_woken_in(CoreState& state, std::string_view chat_id, std::uint32_t run,
                              Timestamp now) {
    auto* hook = lookup(state.sessions->hooks, chat_id);
    if (!hook || !hook->awaits_reply_question() || hook->pending_reply()->woken_run != run) {
        return false;
    }
    const auto unsent = take_pending_words(state, *hook);
    // The other process may be at work meanwhile: the chat reads so still, and since when it did.
    const auto* record = state.store.sessions.find(chat_id);
    const auto at_work =
        record && works_elsewhere(state, chat_id, run)
            ? std::optional(std::pair(record->session.state, record->session.since))
            : std::nullopt;
    deck::session_ended_card(state, chat_id, deck::session_gone_reason, unsent ? unsent->text : "",
                             now, answered_by(unsent));
    if (auto* still = state.store.sessions.find(chat_id); still && at_work) {
        std::tie(still->session.state, still->session.since) = *at_work;
    }
    return true;
}

void chat_stop_state(CoreState& state, std::string_view chat_id, Timestamp now) {
    auto* hook = lookup(state.sessions->hooks, chat_id);
    if (!hook) return;
    hook->reset_hand_overs();
    // The turn that a reply woke goes no further, and what offered a reply for it offers none now,
    // unless a Stop hook waits.
    const bool went_on_with_reply = std::exchange(hook->goes_on_with_reply, false);
    if (hook->stop_hook && std::exchange(hook->set_aside, false))
        set_replyable(state, chat_id, true);
    if (went_on_with_reply) deck::redeliver_for_chat(state, chat_id);
    wake_stop_hook_for_reply(state, chat_id, now);
}

void interrupt_card(CoreState& state, std::string_view chat_id, Timestamp now) {
    constexpr std::string_view question = "Stopped. What should it do instead?";
    chat_stop_state(state, chat_id, now);
    state.chats.last_messages[std::string(chat_id)] = question;
    deck::post_turn_card(state, chat_id, question, std::nullopt, now);
    set_session_state(state.store, chat_id, SessionState::Idle, now);
}

bool set_replyable(CoreState& state, std::string_view chat_id, bool replyable) {
    auto* record = state.store.sessions.find(chat_id);
    if (!record || record->app_driven || record->replyable == replyable) return false;
    record->replyable = replyable;
    deck::redeliver_for_chat(state, chat_id);
    return true;
}

bool reopen_chat(CoreState& state, SessionRecord& record) {
    if (!std::exchange(record.closed, false)) return false;
    const auto* hook = lookup(state.sessions->hooks, record.id());
    record.replyable = hook && hook->can_wake();
    return true;
}

void settle_reply_hand_over(Core& core, ConnectionId connection, bool delivered,
                            std::optional<AgentProcess> followed, HookEnd end) {
    auto state = core.lock();
    bool changed = false;
    if (!delivered) {
        for (auto& [chat_id, hook] : state->sessions->hooks) {
            changed |= give_back_unread_wake(state, chat_id, hook, connection, end);
        }
    }
    changed |= state->sessions->words.hook_done(state, connection, delivered, followed, end);
    if (!changed) return;
    // What the user wrote has reached the agent, or is on a notice: a kill from now on must
    // neither give it back again nor lose the notice.
    core.persist_queue->note_urgent_change();
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
}

namespace {

/// The processes of Claude Code's that say in its sessions folder that they run a chat whose hook
/// went with its agent on `connection`: one that runs it in a second terminal may not have spoken
/// through its hooks since Pelko started, and the chat is its own still.
std::vector<ToldRun> other_claude_runs(Core& core, ConnectionId connection) {
    IdSet chats;
    {
        const auto state = core.lock();
        for (const auto& [_, open] : state->sessions->open_requests) {
            if (contains(open.routes, std::optional(connection), &AnswerRoute::connection)) {
                chats.insert(open.request.chat_id);
            }
        }
        for (const auto& [chat_id, hook] : state->sessions->hooks) {
            if (hook.stop_hook && hook.stop_hook->connection == connection) chats.insert(chat_id);
        }
        std::erase_if(chats, [&](const std::string& chat_id) {
            const auto* record = state->store.sessions.find(chat_id);
            return !record || record->session.agent != AgentKind::Claude;
        });
    }
    if (chats.empty()) return {};
    return run_blocking(
        [&] { return claude_runs_told_by_files(core.config.claude_home, chats, std::nullopt); });
}

}  // namespace

bool release_hook_connection(Core& core, ConnectionId connection, HookEnd end) {
    auto told =
        end == HookEnd::AgentEnded ? other_claude_runs(core, connection) : std::vector<ToldRun>();
    auto state = core.lock();
    note_told_runs(state, std::move(told));
    const auto words_before = state->sessions->words.changes();
    bool was_stop_hook = false;
    bool gave_back = false;
    for (auto& [chat_id, hook] : state->sessions->hooks) {
        // Answered as it went, it is gone before the answer could be written.
        gave_back |= give_back_unread_wake(state, chat_id, hook, connection, end);
        if (!hook.stop_hook || hook.stop_hook->connection != connection) continue;
        hook.stop_hook.reset();
        set_replyable(state, chat_id, false);
        // Until a hook of the chat speaks again, a reply to it says that its session ended.
        if (end == HookEnd::AgentEnded) state->sessions->ended_hook_agents.insert(chat_id);
        was_stop_hook = true;
    }
    gave_back |= state->sessions->words.hook_done(state, connection, false, std::nullopt, end);
    const auto unheard =
        end == HookEnd::AgentEnded ? deck::session_ended_reason : deck::stopped_waiting_reason;
    if (drop_connection_routes(state, connection, unheard) || was_stop_hook || gave_back)
        publish_core_change(core, state);
    // A card that went with the connection may have given back words of its own, such as a draft.
    gave_back |= state->sessions->words.changes() != words_before;
    if (gave_back) {
        // The notice is saved at once, as the words that it gives back leave the state file.
        core.persist_queue->note_urgent_change();
        state.unlock();
        flush_persist_now(core);
    }
    return was_stop_hook;
}

std::uint64_t words_changes(const CoreState& state) {
    return state.sessions->words.changes() + state.sessions->drafts_moved;
}

namespace {

/// A draft that an answer taken back left on a card that the state file does not keep, such as a
/// request's, never left Pelko: so it is saved, to come back should Pelko not close in order.
void save_drafts_of_unsaved_cards(const CoreState& state, Persisted& saved) {
    const auto& held = state.store.held;
    const auto save = [&](const Card& card) {
        // An answer that the undo window holds with words of its own is saved with them instead.
        const bool answered_with_words =
            held && &card == &held->card &&
            (held->words || answer_written_text(held->card, held->answer));
        const auto draft = text::non_blank(card.draft);
        if (draft && card.session_id && !answered_with_words) {
            save_unsent_reply(saved, *card.session_id, *draft);
        }
    };
    for (const auto& card_id : state.store.waiting_card_ids) {
        if (const Card* card = find_card(state.store, card_id)) save(*card);
    }
}

}  // namespace

void save_hook_texts(const CoreState& state, Persisted& saved) {
    // The held answer's note is saved on that answer, as the user gave it.
    const auto& held = state.store.held;
    const auto held_words = held ? held->words : std::nullopt;
    if (saved.held && held_words) saved.held->answer = held_answer(state);
    save_drafts_of_unsaved_cards(state, saved);
    if (state.shutting_down) return;
    for (const auto& [id, written] : state.sessions->words.entries()) {
        // Held words whose card went without them come back at the next tick; until then they
        // are saved as words on their way. Only those in a hook's answer may have reached the
        // agent, written to it or not: the others never left Pelko.
        const bool in_hooks =
            written.stage == Words::Stage::InHooks || written.stage == Words::Stage::Written;
        const bool is_saved_here = in_hooks || written.stage == Words::Stage::NextStep ||
                                   (written.stage == Words::Stage::Held && id != held_words);
        if (!is_saved_here || text::is_blank(written.text) ||
            follow_ups::is_saved_in_its_queue(state, written))
            continue;
        if (in_hooks) {
            saved.pending_desktop_replies[written.chat_id].push_back(written.text);
        } else {
            save_unsent_reply(saved, written.chat_id, written.text);
        }
    }
}

}  // namespace pelko::sessions
