#include "core/agents/codex/hook_events.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/app_link.h"
#include "core/agents/codex/approvals.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/frontmost.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/question_book.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/deck/finished_cards.h"
#include "core/messages/chat_title.h"
#include "core/messages/tools.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/origin.h"
#include "core/sessions/state.h"
#include "core/store/sessions.h"

namespace pelko::codex {

using namespace sessions;
using codex_files::ThreadKind;

namespace {

/// A PermissionRequest, with all that had to be found out before the lock was taken.
struct Asked {
    ToolRequest request;
    std::optional<Card> card;
    bool is_user_looking = false;
};

/// One event of a chat that has a record and a hook state, under the core lock.
struct HookEvent {
    Core& core;
    CoreState& state;
    const HookCall& call;
    std::string_view name;
    const std::string& chat_id;
    std::optional<std::string> turn;
    Timestamp now;
    SessionRecord& record;
    CodexHookState& hook;

    std::string_view text(std::string_view member) const { return call.event[member].string_or(); }
    void set_state(SessionState new_state) const {
        set_session_state(state.store, chat_id, new_state, now);
    }
};

/// What is known of a chat before its event is acted on.
struct Glance {
    std::string chat_id;
    ThreadKind kind = ThreadKind::Other;
    bool is_first_event = true;
    bool has_question_replies = false;
};

/// The desktop application may report the end of a turn after the next one has begun.
bool is_stale_end(const CoreState& state, std::string_view chat_id, const json::Value& event) {
    const auto* hook = lookup(state.codex->hooks, chat_id);
    const auto* asked = lookup(state.codex->questions, chat_id);
    const auto turn = event["turn_id"].as_string();
    return is_one_of(event["hook_event_name"].string_or(), {"Stop", "Interrupt"}) && hook &&
           hook->kind == ThreadKind::Desktop && asked && asked->hook_turn && turn &&
           turn != asked->hook_turn;
}

/// The process of Codex's that runs the hook.
std::optional<std::uint32_t> run_of(const HookCall& call) {
    const auto own = agent_own_process(AgentKind::Codex, call.origin.ancestors);
    return own ? std::optional(own->pid) : std::nullopt;
}

/// Codex waits for a SessionEnd hook only so long: the end of a run may be heard after another run
/// has taken the session up again.
bool is_end_of_earlier_run(const CoreState& state, std::string_view chat_id, const HookCall& call) {
    const auto* hook = lookup(state.codex->hooks, chat_id);
    const auto run = run_of(call);
    return call.event["hook_event_name"].string_or() == "SessionEnd" && hook && hook->run && run &&
           run != hook->run;
}

/// Nothing for an event that is not to be acted on.
std::optional<Glance> glance_at_chat(const CoreState& state, const HookCall& call) {
    const auto& event = call.event;
    Glance glance{canonical_session_id(state, event["session_id"].string_or())};
    const auto& chat_id = glance.chat_id;
    const bool shows_no_work = is_one_of(event["hook_event_name"].string_or(),
                                         {"Interrupt", "SessionStart", "SessionEnd"});
    if (chat_id.empty() || state.codex->live.contains(chat_id) ||
        (shows_no_work && !state.store.sessions.contains(chat_id)) ||
        is_stale_end(state, chat_id, event) || is_end_of_earlier_run(state, chat_id, call)) {
        return std::nullopt;
    }
    if (const auto* hook = lookup(state.codex->hooks, chat_id)) {
        glance.kind = hook->kind;
        glance.is_first_event = false;
    }
    const auto* asked = lookup(state.codex->questions, chat_id);
    glance.has_question_replies = asked && std::ranges::any_of(asked->questions, [](auto& one) {
                                      return one.reply.has_value();
                                  });
    return glance;
}

std::optional<Asked> prepare_request(const CoreConfig& config, const json::Value& event,
                                     const Glance& chat) {
    auto request = hook_tool_request(event);
    if (!request) return std::nullopt;
    request->chat_id = chat.chat_id;
    auto card = codex_request_card(*request, RouteKind::CodexHook);
    if (card) {
        // Where a person may be waiting, Codex soon gets to ask them itself.
        constexpr std::chrono::seconds longest_hold = std::chrono::years(100);
        const auto hold = is_attended(chat.kind) ? config.codex_hold : config.card_ttl;
        card->expires_at = rfc3339_ms(wall_now() + std::clamp(hold, -longest_hold, longest_hold));
    }
    return Asked{*std::move(request), std::move(card), is_user_looking_at(config, chat.kind)};
}

/// Every event proves that the chat runs, and that its hooks reach us.
void note_sign_of_life(const HookEvent& event) {
    auto& record = event.record;
    if (!record.transcript) record.transcript = text::non_empty(event.text("transcript_path"));
    if (const auto* quiet = lookup(event.state.codex->quiet_threads, event.chat_id);
        quiet && !record.title) {
        record.title = text::non_empty(quiet->title);
    }
    record.active_at = event.now;
    record.closed = false;
    record.interjectable = record.replyable = true;
}

void judge_origin(const HookEvent& event) {
    const auto& origin = event.call.origin;
    const auto kind = event.hook.kind;
    if (kind == ThreadKind::Subagent) {
        process_origin_event(event.state, event.chat_id, AgentKind::Codex,
                             {AgentKind::Codex, {"source:subagent"}}, event.now);
        return;
    }
    const auto attendance = origin.codex_exec           ? Attendance::Unattended
                            : origin.codex_interactive  ? Attendance::Attended
                            : kind == ThreadKind::Exec  ? Attendance::Unattended
                            : kind == ThreadKind::Other ? Attendance::Unknown
                                                        : Attendance::Attended;
    promote_helper_run(event.state, AgentKind::Codex, event.chat_id, origin, attendance, event.now);
}

/// Where the user is not the only one to start turns, what they have yet to see stays; the notices
/// that give back what the user wrote stay in any chat.
void withdraw_finished_turn_cards(const HookEvent& event) {
    const bool others_start_turns = is_helper_run(event.state.store, event.chat_id) ||
                                    takes_prompts_of_others(event.state, event.chat_id);
    deck::remove_finished_cards(
        event.state, event.chat_id,
        others_start_turns ? deck::Spare::ReportsAndKeptNotices : deck::Spare::KeptNotices);
}

void on_prompt(const HookEvent& event) {
    event.hook.last_prompt = HeardPrompt{std::string(event.text("prompt")), event.now};
    withdraw_finished_turn_cards(event);
    if (event.turn) set_question_hook_turn(event.core, event.state, event.chat_id, *event.turn);
    // A note left while no turn ran, as while Pelko hands Codex a reply, is for the turn that
    // begins now; one left for a turn that ended unseen comes back.
    const bool follows_a_quiet_spell = !event.hook.turn && event.turn;
    if (std::exchange(event.hook.turn, event.turn) != event.turn || !event.turn) {
        const auto waiting =
            follows_a_quiet_spell ? std::exchange(event.hook.note, std::nullopt) : std::nullopt;
        codex_note_missed_turn(event.state, event.chat_id, event.now);
        event.hook.note = waiting;
    }
    if (!event.record.title) {
        event.record.title = text::non_empty(messages::new_chat_title(event.text("prompt")));
        apply_session_record(event.state.store, event.chat_id);
    }
    event.set_state(SessionState::Working);
}

/// What the user wrote with the allow of the call whose result this hook tells, and the answers
/// that wait for this turn, go with the hook's reply, and stay on record until the hook has told
/// whether it handed them on.
HookReply reply_with_context(const HookEvent& event, std::optional<Words::Id> allowed_note) {
    auto& words = event.state.sessions->words;
    std::string context;
    std::vector<Words::Id> carried;
    if (const auto* note = allowed_note ? words.find(*allowed_note) : nullptr) {
        context = allowed_with_note_text(note->text);
        carried.push_back(*allowed_note);
    }
    const auto replies = take_question_replies(event.state, event.chat_id, event.turn.value_or(""));
    if (const auto* written = replies ? words.find(*replies) : nullptr) {
        if (!context.empty()) context += "\n\n";
        context += std::string(messages::user_answers_opening) + written->text;
        carried.push_back(*replies);
    }
    if (carried.empty()) return {};
    for (const auto id : carried) words.carry(id, {event.call.connection});
    // Codex keeps the context among the user's words, which the user did not type in Codex.
    note_prompt_given(event.state, event.chat_id, context, carried);
    return hook_printing(hook_specific_output(event.name, {{"additionalContext", context}}));
}

HookReply question_reply_context(const HookEvent& event) {
    return reply_with_context(event, std::nullopt);
}

HookReply on_pre_tool_use(const HookEvent& event) {
    if (!event.hook.turn) event.hook.turn = event.turn;
    if (event.record.session.state != SessionState::NeedsYou)
        event.set_state(SessionState::Working);
    const auto refusal = take_refusal_for_hook(event.state, event.chat_id, event.call.connection);
    return refusal ? pretool_denial(*refusal) : question_reply_context(event);
}

HookReply on_post_tool_use(const HookEvent& event) {
    // The tool has run, so the user has allowed it in Codex.
    settle_requests_answered_elsewhere(event.state, event.chat_id, [&](const OpenRequest& open) {
        return open.waits_only_on(RouteKind::CodexHook) &&
               open.request.tool_name == event.text("tool_name") &&
               open.request.input["command"] == event.call.event["tool_input"]["command"];
    });
    event.set_state(SessionState::Working);
    const auto& input = event.call.event["tool_input"];
    return reply_with_context(
        event, take_allowed_note(event.state, event.chat_id,
                                 {.tool = std::string(event.text("tool_name")),
                                  .command = std::string(input["command"].string_or())}));
}

HookOutcome on_permission_request(const HookEvent& event, Asked asked) {
    if (!event.hook.turn) event.hook.turn = event.turn;
    if (is_helper_run(event.state.store, event.chat_id)) return HookReply();
    if (auto refusal = take_refusal_for_hook(event.state, event.chat_id, event.call.connection)) {
        return codex_permission_hook_output(Deny{*std::move(refusal)});
    }
    if (asked.is_user_looking) {
        event.set_state(SessionState::NeedsYou);
        return HookReply();
    }
    ReplySlot slot;
    auto held = slot.held_reply();
    approval_question(event.core, event.state, std::move(asked.request), std::move(asked.card),
                      held_hook_route(event.call.connection, std::move(slot)), event.now);
    watch_frontmost(event.core, event.chat_id, event.hook.kind);
    return held;
}

void on_stop(const HookEvent& event) {
    auto& state = event.state;
    auto& hook = event.hook;
    const auto& chat_id = event.chat_id;
    file_open_questions(state, chat_id, event.now);
    if (const auto replies = take_question_replies(state, chat_id, event.turn.value_or(""))) {
        add_hook_note(state, chat_id, *replies);
    }
    remove_codex_question(event.core, state, chat_id);
    settle_codex_approvals(state, chat_id);
    return_allowed_notes(state, chat_id, event.now);
    hook.turn.reset();
    const bool was_stopped = std::exchange(hook.stop_requested, false);

    const auto message = event.text("last_assistant_message");
    state.chats.last_messages[chat_id] = message;
    if (is_helper_run(state.store, chat_id)) {
        withdraw_finished_turn_cards(event);
        event.set_state(SessionState::Idle);
    } else {
        finish_turn(event.core, state, chat_id, message,
                    was_stopped ? std::optional("Stopped from Pelko.") : std::nullopt, event.now);
    }

    // What waited for the next tool call goes on as its own entry, or comes back.
    const auto note = take_hook_note_entry(state, chat_id);
    if (!note) return;
    auto& words = state.sessions->words;
    if (was_stopped) {
        post_unsent_entry(state, *words.settle(*note), stopped_before_note, event.now);
    } else {
        send_next_message(event.core, state, chat_id, words.find(*note)->text, *note);
    }
}

/// The run's turn, if one ran, ended with it, and so did all that waited for the turn: a session
/// taken up again starts its turns afresh, and what the user queued for the chat waits for them.
void end_run(const HookEvent& event) {
    event.hook.turn.reset();
    release_session_notes(event.state, event.chat_id);
    codex_note_session_end(event.state, event.chat_id, event.now);
    remove_codex_question(event.core, event.state, event.chat_id, deck::session_gone_reason);
    settle_codex_approvals(event.state, event.chat_id, NoDecision{}, deck::session_ended_reason);
}

/// Ends the run as `end_run` does, but for what the user wrote behind words that the run's end
/// leaves on their way to the chat's next turn, which waits for that turn and goes on or comes
/// back with them: `also_behind` tells whether words on their way count.
void end_run_keeping_what_waits_behind(const HookEvent& event, bool also_behind) {
    const auto behind = note_waits_for_next_turn(event.state, event.chat_id, also_behind)
                            ? std::exchange(event.hook.note, std::nullopt)
                            : std::nullopt;
    end_run(event);
    if (behind) event.hook.note = behind;
}

/// A run of `codex exec` ends once its turn has: a reply that the undo window holds, or words on
/// their way to it (as those that wait for the run to let go of its thread, or a reply that has
/// left the undo window), go on in an app-server of Pelko's that resumes it, and what the user
/// wrote behind them goes with them. Words that went to a run of another kind through
/// Codex's queue were that run's, and what waits behind them comes back with its end.
void on_session_end(const HookEvent& event) {
    end_run_keeping_what_waits_behind(event, event.hook.kind == ThreadKind::Exec);
    event.record.closed = true;
    if (event.record.session.state != SessionState::Finished) event.set_state(SessionState::Idle);
}

/// Codex takes a session up again only once no run holds it: a run that ended unseen, as one that
/// was killed, is over, and the chat rests until the new run's first prompt, unless a reply is on
/// its way to it. What the user wrote behind a reply that the undo window holds, or behind words on
/// their way to the chat, as those that wait for a run of `codex exec` to let go of its thread, is
/// for the chat's next turn, not for the run that is over, and goes on or comes back with them.
void on_session_start(const HookEvent& event) {
    const auto run = run_of(event.call);
    if (!event.hook.run || !run || run == event.hook.run) return;
    end_run_keeping_what_waits_behind(event, true);
    if (event.record.session.state != SessionState::Finished &&
        !session_busy(event.state.store, event.chat_id)) {
        event.set_state(SessionState::Idle);
    }
}

/// Every hook tells which run of Codex's holds the session.
void follow_run(const HookEvent& event) {
    if (const auto run = run_of(event.call)) event.hook.run = run;
}

HookOutcome dispatch(const HookEvent& event, std::optional<Asked> asked) {
    if (asked) return on_permission_request(event, *std::move(asked));
    if (event.name == "PreToolUse") return on_pre_tool_use(event);
    if (event.name == "PostToolUse") return on_post_tool_use(event);
    if (event.name == "SessionStart") {
        on_session_start(event);
    } else if (event.name == "UserPromptSubmit") {
        on_prompt(event);
    } else if (event.name == "Stop") {
        on_stop(event);
    } else if (event.name == "Interrupt") {
        codex_hook_turn(event.core, event.state, event.chat_id, event.turn, event.now);
    } else if (event.name == "SessionEnd") {
        on_session_end(event);
    }
    return HookReply();
}

}  // namespace

HookOutcome handle_codex_hook_event(Core& core, const HookCall& call) {
    auto chat = glance_at_chat(core.lock(), call);
    if (!chat) return HookReply();
    const auto& chat_id = chat->chat_id;
    const auto name = call.event["hook_event_name"].string_or();

    // A reply must not be handed over for a question that was answered in Codex meanwhile.
    if (chat->has_question_replies && is_one_of(name, {"Stop", "PreToolUse", "PostToolUse"})) {
        read_codex_questions(core, chat_id);
    }
    const auto rollout = call.event["transcript_path"].as_string();
    if (rollout && chat->kind == ThreadKind::Other) {
        chat->kind = run_blocking([&] { return codex_files::rollout_session_meta(*rollout).kind; });
    }
    // A rollout that cannot be read does not hide a run of `codex exec`, which takes no message
    // from Codex's queue: the hook's own process tells of it.
    if (chat->kind == ThreadKind::Other && call.origin.codex_exec) chat->kind = ThreadKind::Exec;
    auto asked = name == "PermissionRequest" ? prepare_request(core.config, call.event, *chat)
                                             : std::nullopt;
    auto app_link = chat->is_first_event
                        ? run_blocking([&] { return codex_app_link(core.config, chat_id); })
                        : std::nullopt;

    const auto now = wall_now();
    auto state = lock_with_session(core, {.id = chat_id,
                                          .agent = AgentKind::Codex,
                                          .cwd = std::string(call.event["cwd"].string_or()),
                                          .since = now});
    if (state->shutting_down || state->codex->live.contains(chat_id)) return HookReply();
    const HookEvent event{.core = core,
                          .state = state,
                          .call = call,
                          .name = name,
                          .chat_id = chat_id,
                          .turn = call.event["turn_id"].copy_string(),
                          .now = now,
                          .record = *state->store.sessions.find(chat_id),
                          .hook = state->codex->hooks[chat_id]};
    if (event.hook.kind == ThreadKind::Other) event.hook.kind = chat->kind;
    const auto kept_cards = state->store.kept_cards_added;
    register_codex_app_link(state, chat_id, std::move(app_link));
    note_sign_of_life(event);
    judge_origin(event);
    auto outcome = dispatch(event, std::move(asked));
    follow_run(event);
    publish_event_change(core, state, kept_cards);
    state.unlock();
    flush_persist_now(core);
    return outcome;
}

}  // namespace pelko::codex
