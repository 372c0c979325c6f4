#include "core/agents/codex/replies.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agents/codex/app_server.h"
#include "core/agents/codex/approvals.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/queue_line.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/agents/codex/turns.h"
#include "core/agents/codex/upcalls.h"
#include "core/deck/finished_cards.h"
#include "core/records/follow_ups.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/live_items.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/state/search_path.h"
#include "core/store/answers.h"
#include "core/store/sessions.h"
#include "platform/processes.h"

namespace pelko::codex {

namespace {

/// Outlasts the slowest end of an app-server.
constexpr auto longest_wait_between_turns = 13s;
constexpr auto gone_text = "That session is gone.";

bool is_between_app_servers(const CoreState& state, std::string_view chat_id) {
    const auto* session = lookup(state.codex->live, chat_id);
    return (session && session->is_closing) || state.owned.starting.contains(chat_id);
}

/// False when the time ran out first.
bool await_app_server_change(LockedState& state, std::string_view chat_id) {
    const auto is_settled = [&] {
        return state->shutting_down || !is_between_app_servers(state, chat_id);
    };
    with_timeout(longest_wait_between_turns, [&] { state.wait_until(is_settled); });
    return is_settled();
}

void send_to_app_server(const LiveChat& chat, Reply reply) {
    auto& session = chat.session;
    const bool goes_in_turn = session.turn_running && reply.mode == SendMode::NextStep;
    // The user has stopped the turn, or the undo window holds the stop: words written since are
    // the chat's next, which the stopped turn would drop and the stop must not give back.
    const bool follows_stop =
        session.turn_running &&
        (session.stop_requested || holds_stop_of_chat(chat.state.store, chat.id));
    // A turn that waits for the user's decision takes a steer into its memory alone, and the words
    // would count as delivered though a close of Pelko's meanwhile loses them: they wait for the
    // next turn instead, on their way until it takes them.
    const bool waits_for_turn = goes_in_turn && sessions::has_open_request(chat.state, chat.id);
    auto message =
        chat.add_message(goes_in_turn ? ThreadRole::Queued : ThreadRole::User,
                         std::move(reply.text), reply.words, std::move(reply.follow_up_id));
    if (follows_stop) {
        // Should the stop be taken back, words that interrupt have done so.
        if (!goes_in_turn && !session.stop_requested) session.interrupt_turn();
        session.after_stop.push_back(std::move(message));
    } else if (waits_for_turn) {
        session.queued.push_back(std::move(message));
    } else if (goes_in_turn) {
        chat.steer_turn(std::move(message));
    } else if (session.turn_running) {
        session.interrupt_turn();
        session.queued.push_back(std::move(message));
    } else {
        session.turn_outcome.reset();
        chat.start_turn({std::move(message)});
    }
    chat.set_state(SessionState::Working);
}

/// Whether an app-server may take the thread without taking it away from a Codex that runs
/// elsewhere. One whose own process was seen to end, as a killed `codex exec`, runs it no more:
/// Codex's queue would keep the reply for a run that may never come.
bool can_restart_codex(const CoreState& state, const SessionRecord& record) {
    return record.closed || sessions::agent_of_chat_ended(state, record.id()) ||
           (!record.interjectable && state.owned.codex_thread_ids.contains(record.id()));
}

/// When the chat last showed a sign of life, where it may be a run of `codex exec` that ended
/// unseen: no hook tells of the end of a run that was killed, and a Pelko that started again since
/// knows nothing of the process that it saw, so its record may still read as running though
/// nothing runs it. Nothing where a road of Pelko's takes the words, or where a Codex of another
/// kind runs the chat. Under the lock.
std::optional<Timestamp> may_have_ended_unseen(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->closed || record->app_driven || state.codex->live.contains(chat_id) ||
        can_restart_codex(state, *record)) {
        return std::nullopt;
    }
    using codex_files::ThreadKind;
    const auto* hook = lookup(state.codex->hooks, chat_id);
    if (hook && hook->kind != ThreadKind::Exec && hook->kind != ThreadKind::Other) {
        return std::nullopt;
    }
    return record->active_at.value_or(Timestamp{});
}

/// The chat's rollout, where it is still found. Blocks; call it without the lock.
std::optional<Path> chat_rollout(Core& core, const std::string& chat_id) {
    const auto known = [&]() -> std::optional<Path> {
        const auto state = core.lock();
        const auto* record = state->store.sessions.find(chat_id);
        if (!record || !record->transcript) return std::nullopt;
        return Path(*record->transcript);
    }();
    return codex_rollout_path(core, chat_id, known);
}

/// Whether a thread that Codex's files no longer list (its index lost, its rollout moved away) may
/// be a run of `codex exec`. Its rollout, where it is still found, tells its kind: a thread of
/// Codex's desktop application or of its terminal takes Codex's queue, and an app-server of
/// Pelko's that resumed it would take it away from them. One of which no file tells any more, and
/// of which no hook has spoken since Pelko started, is resumed by its id: Codex then takes the
/// words or says why not. Call it without the lock.
bool may_be_unlisted_exec_run(Core& core, const std::string& chat_id) {
    const auto kind = run_blocking([&]() -> std::optional<codex_files::ThreadKind> {
        const auto rollout = chat_rollout(core, chat_id);
        if (!rollout) return std::nullopt;
        return codex_files::rollout_session_meta(*rollout).kind;
    });
    if (kind) return *kind == codex_files::ThreadKind::Exec;
    const auto state = core.lock();
    const auto* record = state->store.sessions.find(chat_id);
    return record && !record->interjectable;
}

/// Marks the chat's record as ended where Codex's own files show it as a run of `codex exec` that
/// no process holds any more: neither Codex's queue nor its hooks would take the words then, and
/// the thread can only be resumed. Takes the lock; reads files only for a chat that may be one.
/// Gives whether it may be one as far as those files tell.
bool learn_of_unseen_end(Core& core, const std::string& chat_id) {
    const auto active_at = may_have_ended_unseen(core.lock(), chat_id);
    if (!active_at) return false;
    const auto listed = run_blocking([&] { return find_codex_thread(core, chat_id); });
    if (!listed) return may_be_unlisted_exec_run(core, chat_id);
    // A run that takes the thread up again opens its rollout before its first hook and holds it
    // until it exits, while the rollout's last turn may still read as over: only a rollout that no
    // process holds shows that none runs the thread.
    const bool has_ended =
        listed->is_over() && !run_blocking([&]() -> bool {
            return platform::files_held_open(std::span(&listed->thread.rollout_path, 1)).front();
        });
    if (!has_ended) return listed->thread.kind == codex_files::ThreadKind::Exec;
    auto state = core.lock();
    // Unless a hook of a run that took the thread up again has spoken meanwhile.
    if (may_have_ended_unseen(state, chat_id) != active_at) return true;
    state->store.sessions.find(chat_id)->closed = true;
    set_session_state(state->store, chat_id, SessionState::Idle, wall_now());
    return true;
}

/// How often a run of `codex exec` that words wait for is looked at, to see whether it has ended.
constexpr auto run_end_look_interval = 500ms;

/// Waits until no process holds the chat's rollout open any more: a run of `codex exec` holds it
/// until it ends. Gives when the look that found it free began; nothing where no rollout is found,
/// which tells of no run. Call it without the lock.
std::optional<Timestamp> await_end_of_run(Core& core, const std::string& chat_id) {
    const auto rollout = run_blocking([&] { return chat_rollout(core, chat_id); });
    if (!rollout) return std::nullopt;
    // A `bool`, not the reference into its vector that `front()` gives, which would outlive it.
    const auto is_held = [&]() -> bool {
        return platform::files_held_open({&*rollout, 1}).front();
    };
    for (;;) {
        const auto looked_at = wall_now();
        if (!run_blocking(is_held)) return looked_at;
        sleep_for(run_end_look_interval);
    }
}

/// A run of `codex exec` that is killed during its turn tells nothing of its end, and what the user
/// left for its next tool call would wait for a call that never comes, unless Pelko follows the
/// run's process, which it does not after a restart, nor where its hooks found none above them.
/// Its rollout tells instead: once no process holds it, the run is over, and what still waits for
/// it comes back saying that its session ended. Nothing changes where a hook has spoken since, as
/// a run that takes the thread up again does, or another road has settled the chat or takes the
/// note on. Under the lock.
void give_back_at_end_of_run(Core& core, CoreState& state, const std::string& chat_id) {
    if (!may_have_ended_unseen(state, chat_id) || sessions::knows_agent_of_chat(state, chat_id) ||
        !state.codex->runs_watched.insert(chat_id).second) {
        return;
    }
    core.tasks.spawn("codex run's end", [&core, chat_id] {
        const auto free_at = await_end_of_run(core, chat_id);
        auto state = core.lock();
        state->codex->runs_watched.erase(chat_id);
        const auto active_at = may_have_ended_unseen(state, chat_id);
        const auto* hook = lookup(state->codex->hooks, chat_id);
        // A note behind words on their way, or behind a reply that the undo window holds, goes
        // with the turn that they begin.
        if (!free_at || state->shutting_down || !active_at || *active_at >= *free_at || !hook ||
            !hook->note || words_on_their_way(state, chat_id) ||
            holds_reply_to_chat(state->store, chat_id)) {
            return;
        }
        const auto now = wall_now();
        state->store.sessions.find(chat_id)->closed = true;
        codex_note_session_end(state, chat_id, now);
        set_session_state(state->store, chat_id, SessionState::Idle, now);
        publish_core_change(core, state);
        state.unlock();
        flush_persist_now(core);
    });
}

/// The chat goes on as it was last run.
AppServerStart resumption_of(const CoreState& state, const std::string& chat_id, std::string text) {
    AppServerStart start{.chat_id = chat_id,
                         .resume_thread_id = thread_id_of(state, chat_id),
                         .first_message = std::move(text)};
    if (const auto* owned = lookup(state.owned.codex, chat_id)) {
        start.options = {owned->cwd, owned->model, owned->effort, owned->permission_mode};
    }
    const auto* record = state.store.sessions.find(chat_id);
    if (start.options.cwd.empty() && record) start.options.cwd = record->session.cwd;
    return start;
}

/// Other replies to the chat wait meanwhile.
Result<void> resume_chat(Core& core, LockedState state, const AppServerStart& start) {
    state->owned.starting.insert(start.chat_id);
    state.unlock();
    const Finally let_others_in([&] {
        auto state = core.lock();
        state->owned.starting.erase(start.chat_id);
        state->changed.notify_all();
    });
    TRY(require_folder(start.options.cwd));

    const bool loaded_items =
        run_blocking([&] { return core.up.codex->chat_thread_refresh(core, start.chat_id); });
    const auto started = start_codex_app_server(core, start);
    if (started) return {};
    if (loaded_items) core.lock()->chats.forget_live_items(start.chat_id);
    // Words that the closing kept from Codex come back with the closing's own reason.
    if (is_closing_failure(started.error())) return started;
    return fail("Codex could not pick it up again: {}", started.error());
}

}  // namespace

bool words_on_their_way(const CoreState& state, std::string_view chat_id) {
    const auto& words = state.sessions->words;
    return state.codex->live.contains(chat_id) || state.owned.starting.contains(chat_id) ||
           std::ranges::any_of(state.codex->in_transit,
                               [&](sessions::Words::Id other) {
                                   const auto* entry = words.find(other);
                                   return entry && entry->chat_id == chat_id;
                               }) ||
           state.up.codex->card_reply_on_its_way(state, chat_id);
}

bool note_waits_for_next_turn(const CoreState& state, std::string_view chat_id,
                              bool behind_words_on_their_way) {
    return holds_reply_to_chat(state.store, chat_id) ||
           (behind_words_on_their_way && words_on_their_way(state, chat_id));
}

void fold_note_left_behind(CoreState& state, sessions::Words::Id id, std::string_view chat_id) {
    auto& words = state.sessions->words;
    if (words_on_their_way(state, chat_id) || !words.find(id)) return;
    if (const auto note = take_note_between_turns(state, chat_id)) words.fold(id, *note);
}

namespace {

/// Codex has the text, or it comes back with the reason.
void settle_in_transit(CoreState& state, sessions::Words::Id id, const std::string& chat_id,
                       const Result<void>& outcome) {
    auto& words = state.sessions->words;
    if (outcome) {
        words.delivered(id);
        return;
    }
    fold_note_left_behind(state, id, chat_id);
    const auto sent = words.settle(id);
    if (!sent) return;
    const auto replies = state.store.sessions.contains(chat_id) ? deck::Replies::Possible
                                                                : deck::Replies::Impossible;
    if (outcome.error().code == ETIMEDOUT) {
        // Codex may have written down words whose run was ended unheard of: they are no typing
        // there, and the notice does not say that they did not arrive.
        post_unconfirmed_entry(state, *sent, outcome.error().message, wall_now(), replies);
    } else {
        forget_prompts_given(state, chat_id, {&id, 1});
        // Words that the closing kept from leaving say so as those that the shut-down gives back
        // do, whichever of the two comes first.
        const auto reason = is_closing_failure(outcome.error()) ? std::string(deck::closed_reason)
                                                                : outcome.error().message;
        post_unsent_entry(state, *sent, reason, wall_now(), replies);
    }
    if (!state.codex->live.contains(chat_id)) {
        set_session_state(state.store, chat_id, SessionState::Idle, wall_now());
    }
}

/// Takes the words of `id` to the chat's Codex; the chat counts as working meanwhile. Should
/// `deliver` fail, or Pelko close first, the user gets them back. An app-server that `deliver`
/// hands them to takes their entry out of `in_transit`, and settles it from then on.
void deliver_in_background(Core& core, CoreState& state, const std::string& chat_id,
                           sessions::Words::Id id,
                           std::move_only_function<Result<void>()> deliver) {
    state.codex->in_transit.insert(id);
    // A kill meanwhile finds the text saved, to give it back after the restart.
    core.persist_queue->note_urgent_change();
    ++state.store.replies_in_flight[chat_id];
    set_session_state(state.store, chat_id, SessionState::Working, wall_now());

    core.tasks.spawn("codex reply", [&core, id, chat_id, deliver = std::move(deliver)]() mutable {
        const auto outcome = deliver();
        auto state = core.lock();
        auto& in_flight = state->store.replies_in_flight;
        if (--in_flight[chat_id] == 0) in_flight.erase(chat_id);
        state->codex->queueing.erase(id);
        // Unless the shut-down has given it back meanwhile.
        if (state->codex->in_transit.erase(id)) {
            settle_in_transit(state, id, chat_id, outcome);
        }
        sessions::prune_stale_sessions(state);
        publish_core_change(core, state);
    });
}

/// Resumes the chat's thread with the words of `id`, which are on their way (`in_transit`), in a
/// new app-server, or hands them to the one that another reply has started meanwhile. Nothing
/// happens to words that were settled meanwhile. Other replies to the chat wait while it starts.
Result<void> resume_with_words(Core& core, LockedState state, const std::string& chat_id,
                               sessions::Words::Id id, bool is_message_shown) {
    auto& codex = *state->codex;
    const auto* sent = state->sessions->words.find(id);
    if (!sent || !codex.in_transit.contains(id)) return {};
    if (const auto chat = LiveChat::find(core, state, chat_id)) {
        // Another reply has started one, which takes it over.
        codex.in_transit.erase(id);
        chat->steer_turn({id});
        return {};
    }
    auto start = resumption_of(state, chat_id, sent->text);
    start.words = id;
    start.is_message_shown = is_message_shown;
    return resume_chat(core, std::move(state), start);
}

/// The words of `id` go to the thread of a run of `codex exec` once the run has ended, in an
/// app-server of Pelko's that resumes it; the chat counts as working meanwhile.
void send_after_run(Core& core, CoreState& state, const std::string& chat_id,
                    sessions::Words::Id id) {
    deliver_in_background(core, state, chat_id, id, [&core, chat_id, id]() -> Result<void> {
        await_end_of_run(core, chat_id);
        auto state = core.lock();
        if (!await_app_server_change(state, chat_id)) {
            return fail(
                "This session is still finishing its previous turn. Try again in a moment.");
        }
        if (state->shutting_down) return closing_failure();
        return resume_with_words(core, std::move(state), chat_id, id, false);
    });
}

/// Whether the Codex that runs the chat in its terminal keeps what its queue gets until the user's
/// next prompt there, as it does once the user has stopped its last turn. Blocks; call it without
/// the lock.
bool holds_queue_for_prompt(Core& core, const std::string& chat_id) {
    using codex_files::ThreadKind;
    auto kind = ThreadKind::Other;
    {
        const auto state = core.lock();
        if (const auto* hook = lookup(state->codex->hooks, chat_id)) kind = hook->kind;
    }
    if (kind != ThreadKind::Terminal && kind != ThreadKind::Other) return false;
    return run_blocking([&] {
        const auto rollout = chat_rollout(core, chat_id);
        if (!rollout) return false;
        // No hook may have spoken since Pelko started: the rollout tells which Codex runs the chat.
        if (kind == ThreadKind::Other &&
            codex_files::rollout_session_meta(*rollout).kind != ThreadKind::Terminal) {
            return false;
        }
        return codex_files::codex_rollout_turn_active(*rollout).aborted_turn_id.has_value();
    });
}

void hand_on_next_message(Core& core, CoreState& state, const std::string& chat_id,
                          std::string text, std::optional<sessions::Words::Id> words,
                          std::optional<std::string> follow_up, bool is_exec);

/// Codex holds what its queue got, the words of `id`, for the user's next prompt in its terminal,
/// and nothing runs: the chat rests once no later words of the user's wait in line for that queue,
/// and a note that was left for the next step meanwhile, while the chat read working, follows those
/// words into the queue, ahead of anything written after it.
void rest_until_prompt(Core& core, CoreState& state, const std::string& chat_id,
                       sessions::Words::Id id, Timestamp queued_at) {
    const auto* record = state.store.sessions.find(chat_id);
    const auto* hook = lookup(state.codex->hooks, chat_id);
    const bool began_turn = hook && hook->last_prompt && hook->last_prompt->heard_at >= queued_at;
    if (!record || record->session.state != SessionState::Working || began_turn ||
        state.codex->live.contains(chat_id)) {
        return;
    }
    const auto* line = lookup(state.codex->queue_line, chat_id);
    if (!line || std::ranges::all_of(*line, [&](sessions::Words::Id other) { return other == id; }))
        set_session_state(state.store, chat_id, SessionState::Idle, wall_now());
    const auto note = take_note_between_turns(state, chat_id);
    if (const auto* entry = note ? state.sessions->words.find(*note) : nullptr) {
        hand_on_next_message(core, state, chat_id, entry->text, note, std::nullopt, false);
    }
}

/// Hands the message to Codex's queue, after those of the chat that the user wrote before it.
/// Codex begins the thread's next turn with it, and the chat reads as working, unless Codex holds
/// it for the user's next prompt: then nothing runs.
Result<void> queue_message(Core& core, const QueuedMessage& message, const std::string& chat_id,
                           sessions::Words::Id id) {
    const Finally leave([&] { leave_queue_line(core.lock(), chat_id, id); });
    if (auto state = core.lock(); !await_turn_in_line(core, state, chat_id, id)) {
        return closing_failure();
    }
    const auto queued_at = wall_now();
    TRY(queue_in_turn(core, message, id, core.config.codex_queue_wait));
    if (!holds_queue_for_prompt(core, chat_id)) return {};
    auto state = core.lock();
    // What it hands on takes its place in the line before this leaves it.
    rest_until_prompt(core, state, chat_id, id, queued_at);
    leave_queue_line(state, chat_id, id);
    return {};
}

/// Makes the text the chat's next message, as `send_next_message` does, by the road that its kind
/// of Codex takes.
void hand_on_next_message(Core& core, CoreState& state, const std::string& chat_id,
                          std::string text, std::optional<sessions::Words::Id> words,
                          std::optional<std::string> follow_up, bool is_exec) {
    const auto* record = state.store.sessions.find(chat_id);
    const QueuedMessage message{thread_id_of(state, chat_id), text,
                                record ? record->session.cwd : ""};
    auto& record_of_words = state.sessions->words;
    const auto id = words && record_of_words.take_over(*words, "")
                        ? *words
                        : record_of_words.enter({.chat_id = chat_id,
                                                 .text = text,
                                                 .stage = sessions::Words::Stage::Sending,
                                                 .follow_up = std::move(follow_up)});
    // The app-server that resumes a run's thread notes what it hands on.
    if (is_exec) return send_after_run(core, state, chat_id, id);
    note_prompt_given(state, chat_id, text, {id});
    join_queue_line(state, chat_id, id);
    deliver_in_background(core, state, chat_id, id, [&core, message, chat_id, id] {
        return queue_message(core, message, chat_id, id);
    });
}

bool is_known_to_be_missing(Core& core) {
    return !shell_path_pending(core) &&
           !run_blocking([&] { return find_codex_binary(core, agent_search_path(core)); });
}

void stop_app_server_turn(const LiveChat& chat) {
    auto& session = chat.session;
    if (std::exchange(session.stop_requested, true)) {
        // Asking nicely has not worked.
        session.turn_running = false;
        return chat.close();
    }
    if (session.turn_running && (session.turn_id || session.turn_starting)) {
        session.interrupt_requested = true;
        session.interrupt_turn();
    } else {
        session.turn_running = false;
        chat.close();
    }
    drop_request_cards(chat);
    chat.return_after_stop(std::exchange(session.queued, {}));
    sessions::show_stopped(chat.items());

    if (session.turn_outcome) session.turn_outcome->was_cut_short = true;
    if (!conclude_kept_turn(chat)) chat.set_state(SessionState::Idle);
}

}  // namespace

void send_note_left_behind(Core& core, CoreState& state, const std::string& chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->session.agent != AgentKind::Codex || is_active(record->session.state) ||
        words_on_their_way(state, chat_id)) {
        return;
    }
    const auto note = take_note_between_turns(state, chat_id);
    const auto* entry = note ? state.sessions->words.find(*note) : nullptr;
    if (!entry) return;
    if (can_restart_codex(state, *record)) {
        // Pelko's app-server resumes the thread with it, as it would with a message written now.
        state.sessions->words.take_over(*note, "");
        return send_after_run(core, state, chat_id, *note);
    }
    send_next_message(core, state, chat_id, entry->text, note);
}

Result<void> codex_send_reply(Core& core, const std::string& chat_id, Reply reply) {
    const bool may_be_exec_run = learn_of_unseen_end(core, chat_id);
    auto state = core.lock();
    if (!await_app_server_change(state, chat_id)) {
        return fail("This session is still finishing its previous turn. Try again in a moment.");
    }
    if (state->shutting_down) return closing_failure();
    TRY(follow_ups::find_current_follow_up(state, chat_id, reply.follow_up_id));

    const auto* record = state->store.sessions.find(chat_id);
    if (!record) return fail(gone_text);
    // The road that takes the words over settles their entry from then on.
    const auto take_over = [&](CoreState& locked) {
        return !reply.words || !reply.hand_over || reply.hand_over(locked);
    };
    // A message written behind a reply that the undo window holds waits for the turn that the reply
    // begins, by whichever road the reply then goes, as it would while the chat read working; the
    // chat's other cards may keep it from reading so.
    const bool waits_for_held_reply =
        !reply.answers_card && !reply.follow_up_id && holds_reply_to_chat(state->store, chat_id);
    if (const auto chat = LiveChat::find(core, state, chat_id)) {
        if (!take_over(state)) return closing_failure();
        send_to_app_server(*chat, std::move(reply));
    } else if (waits_for_held_reply) {
        TRY(leave_note_for_hooks(state, chat_id, reply.text, reply.mode));
    } else if (can_restart_codex(state, *record)) {
        if (!take_over(state)) return closing_failure();
        auto start = resumption_of(state, chat_id, std::move(reply.text));
        start.follow_up_id = std::move(reply.follow_up_id);
        if (reply.words) {
            // On its way to the new app-server, which takes it out of `in_transit`.
            state->codex->in_transit.insert(*reply.words);
            core.persist_queue->note_urgent_change();
            start.words = reply.words;
        }
        auto started = resume_chat(core, std::move(state), start);
        if (!started && reply.words) {
            auto relocked = core.lock();
            if (relocked->codex->in_transit.erase(*reply.words)) {
                settle_in_transit(relocked, *reply.words, chat_id, started);
                publish_core_change(core, relocked);
            }
            return {};
        }
        return started;
    } else if (is_active(record->session.state) && !reply.answers_card) {
        // A hook hands the note on as its answer, not as a prompt; one that misses its turn goes
        // on as the chat's next message, which is noted then.
        TRY(leave_note_for_hooks(state, chat_id, reply.text, reply.mode));
        if (may_be_exec_run) give_back_at_end_of_run(core, state, chat_id);
    } else {
        state.unlock();
        if (is_known_to_be_missing(core)) return fail(not_installed_text);
        auto relocked = core.lock();
        if (relocked->shutting_down || !take_over(relocked)) return closing_failure();
        // Codex's files tell the kind of a run whose hooks have not spoken since Pelko started.
        const bool is_exec = is_exec_run(relocked, chat_id) || may_be_exec_run;
        hand_on_next_message(core, relocked, chat_id, std::move(reply.text), reply.words,
                             std::move(reply.follow_up_id), is_exec);
        publish_core_change(core, relocked);
        return {};
    }
    publish_core_change(core, state);
    return {};
}

void send_next_message(Core& core, CoreState& state, const std::string& chat_id, std::string text,
                       std::optional<sessions::Words::Id> words,
                       std::optional<std::string> follow_up) {
    hand_on_next_message(core, state, chat_id, std::move(text), words, std::move(follow_up),
                         is_exec_run(state, chat_id));
}

void carry_over_to_next_app_server(Core& core, CoreState& state, const std::string& chat_id,
                                   sessions::Words::Id id) {
    deliver_in_background(core, state, chat_id, id, [&core, chat_id, id]() -> Result<void> {
        auto state = core.lock();
        if (!await_app_server_change(state, chat_id) || state->shutting_down) {
            return fail("Codex could not start the next turn before closing.");
        }
        return resume_with_words(core, std::move(state), chat_id, id, true);
    });
}

Result<void> stop_codex_chat(Core& core, CoreState& state, const std::string& chat_id) {
    if (const auto chat = LiveChat::find(core, state, chat_id)) {
        stop_app_server_turn(*chat);
        return {};
    }
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return fail(gone_text);
    if (record->closed || !is_active(record->session.state)) {
        return fail("It isn't working on anything.");
    }
    stop_through_hooks(state, chat_id, wall_now());
    remove_codex_question(core, state, chat_id);
    return {};
}

follow_ups::TurnAbilities codex_turn_abilities(const CoreState& state, std::string_view chat_id) {
    const auto* session = lookup(state.codex->live, chat_id);
    if (!session || !session->takes_notes()) return {};
    const bool is_named = session->turn_id.has_value();
    return {.may_wait = true,
            .may_steer = is_named,
            .may_interrupt = is_named && session->queued.empty() && !session->has_pending_steer(),
            .turn_key = session->turn_id.value_or("")};
}

void codex_interrupt_session(CoreState& state, std::string_view chat_id) {
    if (auto* session = lookup(state.codex->live, chat_id)) session->interrupt_turn();
}

namespace {

/// Saves each of the words that Codex was given, and that a start can find in the rollout once
/// Codex has handed them on, as a text of its own, and takes them out of `unsent`.
void save_words_given(const sessions::Words& words, const std::string& chat_id,
                      const CodexLiveSession& session, const std::string& rollout,
                      std::vector<Message>& unsent, Persisted& saved) {
    for (const auto& given : session.given(words)) {
        std::vector<std::string_view> texts;
        for (const auto& message : given.messages) {
            const auto* entry = words.find(message.words);
            const auto saved_unsent = std::ranges::find(unsent, message.words, &Message::words);
            if (!entry || saved_unsent == unsent.end() || text::is_blank(entry->text)) continue;
            unsent.erase(saved_unsent);
            texts.push_back(entry->text);
        }
        if (texts.empty()) continue;
        auto& replies = saved.pending_desktop_replies[chat_id];
        const auto& looked_for = given.words;
        saved.codex_words_given[chat_id].push_back(
            {.place = std::uint32_t(replies.size()),
             .rollout = rollout,
             .call_id = looked_for.call_id,
             .since = looked_for.call_id ? std::nullopt : std::optional(looked_for.since)});
        replies.push_back(text::join(texts, "\n\n"));
    }
}

}  // namespace

Persisted::ByChat<SavedWordsFound> saved_words_handed_on(const Persisted& saved) {
    Persisted::ByChat<SavedWordsFound> found;
    for (const auto& [chat_id, given] : saved.codex_words_given) {
        const auto* texts = lookup(saved.pending_desktop_replies, chat_id);
        std::map<std::string, std::vector<PersistedCodexGiven>> by_rollout;
        for (const auto& words : given) {
            if (texts && words.place < texts->size()) by_rollout[words.rollout].push_back(words);
        }
        for (const auto& [rollout, kept] : by_rollout) {
            std::vector<codex_files::GivenWords> asked;
            for (const auto& words : kept) {
                asked.push_back({.text = (*texts)[words.place],
                                 .call_id = words.call_id,
                                 .since = words.since.value_or(Timestamp{})});
            }
            // Whether Codex still runs the thread, asked before it is read: it may write more.
            const Path file(rollout);
            const bool is_done = !platform::files_held_open(std::span(&file, 1)).front();
            if (!files::exists(file)) continue;
            const auto handed_on = codex_files::words_handed_on(file, asked);
            auto& chat = found[chat_id];
            for (std::size_t place = 0; place < kept.size(); ++place) {
                if (handed_on.contains(place)) {
                    chat.handed_on.insert(kept[place].place);
                } else if (is_done) {
                    chat.dropped.insert(kept[place].place);
                }
            }
        }
    }
    return found;
}

void save_unsent_messages(const CoreState& state, Persisted& saved) {
    const auto& words = state.sessions->words;
    const auto is_saved_as_follow_up = [&](sessions::Words::Id id) {
        const auto* entry = words.find(id);
        return !entry || follow_ups::is_saved_in_its_queue(state, *entry);
    };
    // Each entry is in one place, on its way or in an app-server, and is saved from there.
    for (const auto& [chat_id, session] : state.codex->live) {
        auto unsent = session.unsent_messages();
        std::erase_if(unsent,
                      [&](const Message& message) { return is_saved_as_follow_up(message.words); });
        const auto* record = state.store.sessions.find(chat_id);
        if (record && record->transcript) {
            save_words_given(words, chat_id, session, *record->transcript, unsent, saved);
        }
        if (auto texts = joined_texts(words, unsent); !texts.empty()) {
            saved.pending_desktop_replies[chat_id].push_back(std::move(texts));
        }
    }
    for (const auto id : state.codex->in_transit) {
        if (is_saved_as_follow_up(id)) continue;
        const auto& sent = *words.find(id);
        if (waits_in_queue_line(state, id)) {
            save_unsent_reply(saved, sent.chat_id, sent.text);
        } else {
            saved.pending_desktop_replies[sent.chat_id].push_back(sent.text);
        }
    }
}

}  // namespace pelko::codex
