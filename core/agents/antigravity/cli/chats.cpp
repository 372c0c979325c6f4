/*
 * Takes chats from one turn to the next. The user's words are entered in a record and then sent to
 * the running turn's channel, or begin a turn in a task of its own. That task starts or resumes a
 * session, runs the turn and finishes in antigravity_cli_reply_done(), which begins the next turn
 * or shows the outcome, and gives back words that didn't get through. An entry in cli.sessions
 * marks a turn under way; the task and the callers share it under the core's lock.
 */
#include "core/agents/antigravity/cli/chats.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/cli/acp_turn.h"
#include "core/agents/antigravity/cli/catalog.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/agents/antigravity/cli/thread.h"
#include "core/agents/antigravity/runtime.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/follow_ups/delivery.h"
#include "core/messages/titles.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/sessions/upcalls.h"
#include "core/state/session_records.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

using sessions::Words;

constexpr size_t title_limit = 80;
constexpr auto ending_text = "This turn is ending. Try again in a moment.";
constexpr auto interrupted_text =
    "The chat was interrupted before Antigravity CLI received this reply.";
constexpr auto unconfirmed_text =
    "Antigravity CLI didn't confirm receipt. Check the session before retrying.";

/// Puts up a notice that gives words back, as the chat's, with the card that they answered.
void post_notice(CoreState& state, Card notice, const Card* answered) {
    notice.agent = AgentKind::Antigravity;
    if (answered) deck::card_live_fields(notice, *answered);
    deck::push_notice_card(state, std::move(notice));
}

/// Gives back words that the tool was handed and never answered for: they may have reached it.
void give_back_unconfirmed(CoreState& state, Words::Id id) {
    // Settling takes the words out of the record, and if it yields none there is no notice, so the
    // same words aren't given back twice.
    const auto given = state.sessions->words.settle(id);
    if (!given) return;
    post_notice(
        state,
        deck::reply_unconfirmed_card(given->chat_id, unconfirmed_text, given->text, wall_now()),
        answered_by(given));
}

void set_agy_cli_chat_running(CoreState& state, std::string_view chat_id, bool is_running) {
    const auto now = wall_now();
    if (auto* record = state.store.sessions.find(chat_id)) {
        record->interjectable = is_running;
        record->active_at = now;
        record->session.last_active = rfc3339_ms(now);
    }
    if (auto* options = lookup(state.owned.agy_cli, chat_id)) options->last_used = now;
    set_session_state(state.store, chat_id, is_running ? SessionState::Working : SessionState::Idle,
                      now);
}

Words::Id enter_words(CoreState& state, std::string_view chat_id, std::string text,
                      std::optional<std::string> follow_up = std::nullopt) {
    return state.sessions->words.enter({.chat_id = std::string(chat_id),
                                        .text = std::move(text),
                                        .stage = Words::Stage::Sending,
                                        .follow_up = std::move(follow_up)});
}

/// The message that the next turn begins with at once, if there is one.
std::optional<Words::Id> next_message(CoreState& state, std::string_view chat_id,
                                      const AgyCliSession& ended, const Result<void>& outcome) {
    using follow_ups::Moment;
    // The note of an interrupt goes ahead of the queued follow-ups.
    if (ended.continue_with) return ended.continue_with;
    // After a failure, or with messages that the tool never confirmed, the queue waits. A stop is
    // no failure here: even if the stopped turn ended in an error, a follow-up that is due on
    // interruption may go out.
    if ((!outcome && !ended.stopping) || !ended.pending_prompts.empty()) return std::nullopt;
    auto due = follow_ups::take_due_follow_up(
        state, chat_id, ended.stopping ? Moment::Interrupted : Moment::TurnEnd);
    if (!due) return std::nullopt;
    return enter_words(state, chat_id, std::move(due->text), std::move(due->id));
}

void begin_turn(Core& core, CoreState& state, const std::string& chat_id, Words::Id prompt,
                std::optional<AcpSession> started = std::nullopt);

/// A routine's run ends with its report, or else with the notice that it did not run.
bool show_routine_outcome(Core& core, CoreState& state, const std::string& chat_id,
                          const AgyCliSession& ended, const Result<void>& outcome) {
    // False tells show_outcome() that this is an ordinary chat, whose outcome it has to show
    // itself.
    if (!sessions::is_routine_run(state, chat_id)) return false;
    const auto now = wall_now();
    // A report needs a turn that ran to its end and said something; a blank reply is settled as a
    // run without one.
    if (!ended.stopping && outcome && !text::is_blank(ended.reply_text)) {
        state.chats.last_messages[chat_id] = ended.reply_text;
        return sessions::end_routine_turn(core, state, chat_id, ended.reply_text, {}, now);
    }
    // A stop outranks an error, since a stopped turn may well end in one.
    const std::string_view reason = ended.stopping ? sessions::stopped_run_text
                                    : !outcome     ? std::string_view(outcome.error().message)
                                                   : "Antigravity CLI didn't send a reply.";
    return sessions::settle_routine_chat(core, state, chat_id, std::nullopt, reason, now);
}

void show_outcome(Core& core, CoreState& state, const std::string& chat_id,
                  const AgyCliSession& ended, const Result<void>& outcome) {
    sessions::release_session_notes(state, chat_id);
    if (show_routine_outcome(core, state, chat_id, ended, outcome)) return;
    // A turn whose message never went out is told of by the notice that gives the message back.
    if (ended.stopping || ended.unsent_prompt) return;
    const auto& message = outcome ? ended.reply_text : outcome.error().message;
    state.chats.last_messages[chat_id] = message;
    if (outcome)
        return sessions::finish_turn(core, state, chat_id, message, std::nullopt, wall_now());
    // An error is not the agent's word, so there is nothing for the helper to read.
    deck::post_session_card(state, chat_id, message, std::nullopt, wall_now());
}

void antigravity_cli_reply_done(Core& core, const std::string& chat_id,
                                const Result<void>& outcome) {
    auto state = core.lock();
    // Takes the entry out of the map, so that the chat counts as idle and begin_turn() can enter a
    // new one under the same id. `ended` stays valid as long as `entry` does.
    auto entry = state->antigravity->cli.sessions.extract(chat_id);
    if (!entry) return;
    AgyCliSession& ended = entry.mapped();
    // Before the run's outcome lets go of the routine.
    const bool is_routine_prompt = begins_routine_run(state, chat_id, ended);
    withdraw_all_requests(state, ended);
    // Has to come before begin_turn(), which marks the chat as running again; the other way round,
    // the new turn would show as idle.
    set_agy_cli_chat_running(state, chat_id, false);

    if (const auto next = next_message(state, chat_id, ended, outcome)) {
        begin_turn(core, state, chat_id, *next);
    } else {
        show_outcome(core, state, chat_id, ended, outcome);
    }
    // The notices below follow begin_turn(), so its removal of finished cards can't take them
    // down.
    if (ended.unsent_prompt && is_routine_prompt) {
        state->sessions->words.settle(*ended.unsent_prompt);
    } else if (ended.unsent_prompt) {
        // The error is given as the reason just when the turn failed by itself; after a stop it
        // would mislead.
        const bool has_failed = !outcome && !ended.stopping;
        give_back_cli_words(state, *ended.unsent_prompt,
                            has_failed ? outcome.error().message : interrupted_text);
    }
    // These were handed to the turn but not confirmed, so the notice warns that they may have
    // arrived instead of calling them failed.
    for (const auto prompt : ended.pending_prompts) give_back_unconfirmed(state, prompt);
    for (const auto typed : ended.unwritten_answers) {
        const bool has_failed = !outcome && !ended.stopping;
        give_back_cli_words(state, typed, has_failed ? outcome.error().message : turn_ended_text);
    }
    signal_thread_changed(core, chat_id);
    publish_core_change(core, state);
}

/// The start is a task of its own, so that a stop can abandon it.
Result<AcpSession> resume_session(Core& core, const std::string& chat_id,
                                  const PersistedOwnedOpts& options) {
    // This error stands if the start is never spawned or is abandoned before it has a result.
    Result<AcpSession> session = fail("It was stopped.");
    TaskGroup start;
    // The check and the storing of the handle share one lock: a stop either comes earlier and no
    // start is spawned, or comes later and finds `starting` to cancel. The lock is let go before
    // the join, so a stop can get in while the tool starts.
    if (auto state = core.lock(); acp_turn_state(state, chat_id).is_open) {
        find_cli_session(state, chat_id)->starting = start.spawn("agy start", [&] {
            session =
                acp_start_session(core, options, text::strip_prefix(chat_id, cli_chat_prefix));
        });
    }
    // The task writes to `session` by reference, so it must be over before the return.
    start.join();
    return session;
}

// What a turn's task needs, filled in under the lock by begin_turn(), so that the task doesn't
// hold on to references into the state.
struct TurnInput {
    std::string chat_id;
    std::string prompt;
    PersistedOwnedOpts options;
    Channel<TurnEvent> events;
    std::optional<AcpSession> started;
};

Result<void> take_turn(Core& core, TurnInput& turn) {
    // A start that fails leaves here, before the tool is counted as running.
    AcpSession session = turn.started ? *std::move(turn.started)
                                      : TRY(resume_session(core, turn.chat_id, turn.options));
    {
        auto state = core.lock();
        store_session_options(core, state, session.options);
        // The turn was stopped while the session started. The prompt isn't sent, and the empty
        // result leaves it to antigravity_cli_reply_done() to go on with the note or give the
        // words back.
        if (!acp_turn_state(state, turn.chat_id).is_open) return {};
        find_cli_session(state, turn.chat_id)->is_prompt_on_its_way = true;
        // Under the same lock as the check above, so no stop can slip in between. Nothing returns
        // early between here and the decrement, so a failed turn is uncounted too.
        ++state->antigravity->cli.tools_running;
    }
    auto outcome = run_acp_turn(core, turn.chat_id, session, turn.prompt, turn.events);
    auto state = core.lock();
    --state->antigravity->cli.tools_running;
    state->changed.notify_all();
    return outcome;
}

void acp_session_task(Core& core, TurnInput& turn) {
    load_thread(core, turn.chat_id);
    const auto outcome = take_turn(core, turn);
    // run_acp_turn() closes the channel itself, but it isn't reached when the start failed or was
    // stopped. Closed, the channel refuses new messages while the thread is being saved.
    turn.events.close();
    // The failure may lie with the tool itself, so what the last probe found is no longer relied
    // on.
    if (!outcome) core.antigravity->probe.mark_stale();
    // Must come before the next call, which may begin another turn whose task loads the thread
    // again.
    save_thread(core, turn.chat_id);
    antigravity_cli_reply_done(core, turn.chat_id, outcome);
}

void begin_turn(Core& core, CoreState& state, const std::string& chat_id, Words::Id prompt,
                std::optional<AcpSession> started) {
    deck::remove_finished_cards(state, chat_id, deck::Spare::ReportsAndKeptNotices);
    // Replaces a whole entry, so nothing of an earlier turn carries over. Whether a session was
    // passed in has to be read here, before `started` is moved into the input below.
    const auto& session = state.antigravity->cli.sessions[chat_id] = {
        .unsent_prompt = prompt, .begins_chat = started.has_value()};
    set_agy_cli_chat_running(state, chat_id, true);

    // The prompt must be in the record and the chat's options must be stored: neither lookup has a
    // fallback.
    TurnInput turn{chat_id, state.sessions->words.find(prompt)->text,
                   state.owned.agy_cli.at(chat_id), session.events, std::move(started)};
    core.tasks.spawn("agy turn",
                     [&core, turn = std::move(turn)]() mutable { acp_session_task(core, turn); });
}

/// Hands the words of `id` to the running turn, or begins a turn with them.
Result<void> hand_over(Core& core, CoreState& state, const std::string& chat_id, Words::Id id,
                       SendMode mode) {
    if (!core.config.serves(AgentKind::Antigravity)) {
        return fail(
            "Antigravity is disabled on this computer. Run 'pelko --host-cli setup' to enable it.");
    }
    if (state.shutting_down || !state.owned.agy_cli.contains(chat_id)) {
        return fail("Antigravity CLI session unavailable.");
    }
    auto* session = find_cli_session(state, chat_id);
    // In an idle chat the mode makes no difference; even an interrupt just begins a turn.
    if (!session) {
        begin_turn(core, state, chat_id, id);
        return {};
    }
    // The words aren't sent to the running turn but kept as the note that begins the next one.
    if (mode == SendMode::Interrupt) return acp_interrupt(state, chat_id, id);
    if (session->stopping) return fail("Antigravity CLI is stopping. Try again in a moment.");
    // The channel refuses once it is closed, which is the time between the end of the turn and the
    // removal of its entry.
    if (!session->events.send(turn_event::Prompt{id, state.sessions->words.find(id)->text}))
        return fail(ending_text);
    // Added after the channel has accepted the message. While the list isn't empty, takes_prompt
    // is false and no follow-up is taken from the queue.
    session->pending_prompts.push_back(id);
    return {};
}

}  // namespace

AgyCliSession* find_cli_session(CoreState& state, std::string_view chat_id) {
    return lookup(state.antigravity->cli.sessions, chat_id);
}

AcpTurnState acp_turn_state(const CoreState& state, std::string_view chat_id) {
    const auto* session = lookup(state.antigravity->cli.sessions, chat_id);
    // An entry alone isn't enough: a turn that is stopping, or whose channel is closed, still has
    // one until its task is done.
    if (!session || session->stopping || session->events.is_closed()) return {};
    return {.is_open = true, .takes_prompt = session->pending_prompts.empty()};
}

SessionRecord new_agy_cli_session(const std::string& chat_id, const PersistedOwnedOpts& options) {
    // Options that have never been used count as used now.
    const Timestamp last_used = options.last_used.value_or(wall_now());
    auto record = new_session_record({.id = chat_id,
                                      .agent = AgentKind::Antigravity,
                                      .cwd = options.cwd,
                                      .since = last_used,
                                      .app_driven = true});
    record.active_at = last_used;
    record.session.last_active = record.session.since;
    return record;
}

void session_record_title(SessionRecord& record, std::string_view text) {
    // The attached list comes off before the line is cut to 80, so that it doesn't use up the
    // title.
    const auto title = messages::title_line(messages::strip_attached_list(text), title_limit);
    record.title = record.session.title = text::non_empty(title);
}

void register_agy_cli_session(Core& core, CoreState& state, const std::string& chat_id,
                              std::string prompt, std::optional<AcpSession> started) {
    // Doesn't pass through hand_over(), so a running turn isn't looked for: begin_turn() would
    // replace its entry.
    begin_turn(core, state, chat_id, enter_words(state, chat_id, std::move(prompt)),
               std::move(started));
}

Result<void> agy_cli_session_for_reply(Core& core, CoreState& state, std::string_view chat_id,
                                       std::string text, SendMode mode,
                                       std::optional<std::string> follow_up,
                                       std::optional<Words::Id> words) {
    auto& record = state.sessions->words;
    // If the record doesn't let the words be taken over, they are entered anew from `text`. If it
    // does, `text` and `follow_up` are not used.
    const bool is_held = words && record.take_over(*words, "");
    const auto id =
        is_held ? *words : enter_words(state, chat_id, std::move(text), std::move(follow_up));
    const auto handed = hand_over(core, state, std::string(chat_id), id, mode);
    // Leaves the record without a notice, because the caller gets the error and still has to tell
    // the user.
    if (!handed) record.settle(id);
    return handed;
}

Result<void> acp_interrupt(CoreState& state, std::string_view chat_id,
                           std::optional<Words::Id> note) {
    auto* session = find_cli_session(state, chat_id);
    if (!session) return fail("Antigravity CLI is idle.");
    if (session->stopping) return fail("Antigravity CLI is already stopping.");
    if (session->events.is_closed()) return fail(ending_text);

    // The replies to the withdrawn requests travel with the cancel, and the turn writes them after
    // its "session/cancel". If the session is still starting, the event isn't read; the check in
    // take_turn() ends the turn instead.
    session->events.send(turn_event::Cancel{withdraw_all_requests(state, *session)});
    session->stopping = true;
    // Abandons a start that is still under way, so that the stop needn't wait for it.
    session->starting.cancel();
    // Without a note, next_message() looks for a follow-up that is due on interruption.
    session->continue_with = note;
    // The chat stays at work until its task has ended; antigravity_cli_reply_done() then sets it
    // to idle.
    set_session_state(state.store, chat_id, SessionState::Working, wall_now());
    return {};
}

void reply_error_notice(CoreState& state, std::string_view chat_id, std::string_view reason,
                        std::string_view written, const Card* answered) {
    post_notice(state, deck::reply_failed_card(chat_id, reason, written, wall_now()), answered);
}

void give_back_cli_words(CoreState& state, Words::Id id, std::string_view reason) {
    const auto given = state.sessions->words.settle(id);
    if (given) reply_error_notice(state, given->chat_id, reason, given->text, answered_by(given));
}

bool begins_routine_run(const CoreState& state, std::string_view chat_id,
                        const AgyCliSession& session) {
    // begins_chat is set just for a turn that was given a session already started, so a later
    // message in a routine's chat is the user's own and does come back.
    return session.begins_chat && sessions::is_routine_run(state, chat_id);
}

}  // namespace pelko::antigravity
