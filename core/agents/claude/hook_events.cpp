#include "core/agents/claude/hook_events.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/locations.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agents/claude/hook_event.h"
#include "core/agents/claude/hook_messages.h"
#include "core/agents/claude/hook_turns.h"
#include "core/agents/claude/own_processes.h"
#include "core/deck/card_files.h"
#include "core/deck/finished_cards.h"
#include "core/deck/request_cards.h"
#include "core/follow_ups/hook_delivery.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/chat_runs.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/origin.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/sessions/upcalls.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"
#include "platform/processes.h"

namespace pelko::claude {
namespace {

using namespace sessions;

/// What handling an event came to, beside its changes to the state.
struct Handled {
    HookOutcome outcome;
    bool is_activity = true;  ///< The event counts as the chat's latest activity.
    bool thread_changed = false;
};

/// A permission request with its card, which takes too long to make under the lock.
struct Asked {
    ToolRequest request;
    std::optional<Card> card;
};

/// A plan that Claude gave only in the words before its call, which Claude Code writes down a
/// moment after it asks. Waits a little while for them; nothing when they do not come.
std::optional<std::string> written_plan(const Core& core, const HookEvent& event) {
    const auto transcript = run_blocking([&] {
        return claude_files::claude_transcript_path(core.config.claude_home,
                                                    event.members["cwd"].string_or(), event.chat_id,
                                                    event.members["transcript_path"].as_string());
    });
    if (!transcript) return std::nullopt;
    const auto deadline = steady_now() + core.config.claude_transcript_wait;
    for (;;) {
        auto words = run_blocking(
            [&] { return claude_files::words_before_waiting_call(*transcript, plan_tool); });
        if (words || steady_now() >= deadline) return words;
        sleep_for(50ms);
    }
}

std::optional<Asked> prepare_request(const Core& core, const HookEvent& event) {
    if (event.name != "PermissionRequest") return std::nullopt;
    // The fingerprints of a whole file to write take a while, like the card.
    auto asked = run_blocking([&]() -> std::optional<Asked> {
        auto request = hook_tool_request(event.members, InputKept::Shortened);
        if (!request) return std::nullopt;
        auto card = deck::request_card(*request, event.tool_input(), event.now);
        return Asked{*std::move(request), std::move(card)};
    });
    if (!asked) return std::nullopt;
    auto& card = asked->card;
    if (card && deck::lacks_plan(asked->request) && !event.is_from_sub_agent()) {
        if (const auto plan = written_plan(core, event)) deck::show_written_plan(*card, *plan);
    }
    if (card) {
        card->expires_at =
            rfc3339_ms(from_unix_ms(unix_ms(event.now) + core.config.card_ttl / 1ms));
    }
    return asked;
}

/// The process of Claude Code's that runs the hook, as the hook told of it.
std::optional<Ancestor> run_of(const HookCall& call) {
    return agent_own_process(AgentKind::Claude, call.origin.ancestors);
}

/// Each hook but the end's tells which process runs the chat: one that ran it before Pelko started
/// may tell of itself first by a tool's hook. One that is not known yet is held, found without the
/// lock, while it still runs under the process that the hook told of: a number that has passed to
/// another process since names no run of the chat.
std::optional<platform::RunningProcess> new_run(Core& core, const HookEvent& event,
                                                const HookCall& call) {
    if (event.is_from_sub_agent() || event.name == "SessionEnd") return std::nullopt;
    const auto run = run_of(call);
    if (!run || is_known_run(core.lock(), event.chat_id, run->pid)) return std::nullopt;
    return told_agent(AgentKind::Claude, call.origin.ancestors);
}

/// The other processes of Claude Code's that say in its sessions folder that they run the chat, as
/// a SessionEnd hook finds them: since Pelko started, their hooks may not have spoken. Found
/// without the lock. The one that ends is none of them.
std::vector<ToldRun> other_runs_told_by_files(const Core& core, const HookEvent& event) {
    if (event.name != "SessionEnd" || event.is_from_sub_agent()) return {};
    return claude_runs_told_by_files(core.config.claude_home, {std::string(event.chat_id)},
                                     event.run);
}

/// A run of the chat has ended while another still runs it: the chat, its cards and the hooks that
/// the other holds stay its own. The held hooks of the run that ended go with their connections.
/// Claude Code starts its SessionEnd hook as it goes and does not wait for it, so the hook may find
/// no run above it, having been handed to the system's first process, while the run that ended is
/// not yet seen to end: a known run that still runs may be that one, and the chat is followed to
/// the end of its last run (`follow_to_last_run`). False when no other run is known to be left,
/// and then the chat's session has ended.
bool leaves_chat_to_another_run(CoreState& state, const HookEvent& event, const HookCall& call) {
    const auto found = state.sessions->runs.find(event.chat_id);
    if (found == state.sessions->runs.end()) return false;
    auto& runs = found->second;
    const auto ended = run_of(call);
    std::erase_if(runs, [&](const platform::RunningProcess& run) {
        return (ended && run.pid() == ended->pid) || run.has_ended();
    });
    if (!runs.empty()) return true;
    state.sessions->runs.erase(found);
    return false;
}

/// Ends the chat's session as its SessionEnd does, once no process of the chat's runs it any more.
/// A chat that has ended already, or that Pelko's own process or a program runs now, is left as it
/// is. True when it ended. Under the lock.
bool end_session_after_its_last_run(Core& core, CoreState& state, const std::string& chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->closed || is_driven(state, chat_id) ||
        own_process(state, chat_id) != OwnProcess::None) {
        return false;
    }
    // The process kept above the chat's hooks may be the run that ended, which its SessionEnd could
    // not name: having ended, it goes now.
    let_go_of_ended_run_of_chat(state, chat_id, std::nullopt);
    const json::Value members =
        json::Object{{"session_id", chat_id}, {"hook_event_name", "SessionEnd"}};
    end_session(core, state, HookEvent{.members = members, .now = wall_now()});
    return true;
}

/// A SessionEnd left the chat to runs that still ran it, one of which may be the run that ended:
/// the end of the last of them, whichever it is, ends the chat's session, should no SessionEnd of
/// theirs do so first. A run that takes the chat up meanwhile is waited for too. One follower
/// serves each chat. Under the lock.
void follow_to_last_run(Core& core, CoreState& state, std::string_view chat_id) {
    if (!state.sessions->chats_left_to_runs.emplace(chat_id).second) return;
    core.tasks.spawn("chat's last run", [&core, chat_id = std::string(chat_id)] {
        for (;;) {
            auto state = core.lock();
            auto runs = hold_running_runs(state, chat_id);
            if (runs && !runs->empty()) {
                // One run at a time, the others held afresh once it has ended: a run that ends
                // meanwhile, as one terminal does while another stays open for hours, is not held
                // past its end.
                const auto run = std::move(runs->front());
                runs.reset();
                state.unlock();
                run.wait_for_end();
                continue;
            }
            erase_id(state->sessions->chats_left_to_runs, chat_id);
            // A run that could not be held may still run the chat: it is left open, as it was.
            if (!runs || !end_session_after_its_last_run(core, state, chat_id)) return;
            publish_core_change(core, state);
            state.unlock();
            flush_persist_now(core);
            return;
        }
    });
}

/// Whether the event tells that its process is at a turn.
bool is_at_work(const HookEvent& event) {
    return is_one_of(event.name, {"UserPromptSubmit", "PermissionRequest", "PostToolUse",
                                  "PostToolUseFailure", "PermissionDenied"});
}

/// Every event proves that the session exists, and may tell a little more of it.
LockedState lock_for_event(Core& core, const HookEvent& event) {
    auto state = lock_with_session(core, {.id = std::string(event.chat_id),
                                          .cwd = std::string(event.members["cwd"].string_or()),
                                          .since = event.now});
    auto& record = *state->store.sessions.find(event.chat_id);
    if (!record.transcript) record.transcript = event.members["transcript_path"].copy_string();
    if (event.name == "SessionStart") {
        record.dormant = false;
        if (reopen_chat(state, record)) deck::redeliver_for_chat(state, event.chat_id);
    }
    if (auto mode = text::non_empty(event.members["permission_mode"].as_string())) {
        hook_state(state, event.chat_id).permission_mode = std::move(mode);
    }
    return state;
}

/// True when the chat became a helper run, or ceased to be one.
bool judge_origin(CoreState& state, const HookEvent& event, const HookOrigin& origin) {
    return !event.is_from_sub_agent() &&
           promote_helper_run(state, AgentKind::Claude, event.chat_id, origin,
                              claude_attendance(origin), event.now);
}

/// Words that the undo window holds for the chat go with the note or stop that this call meets:
/// once the agent has gone past it, nothing of its turn would carry them. True when they went.
bool bring_held_words(Core& core, CoreState& state, const HookEvent& event) {
    return meets_waiting_note(state, event) &&
           state.up.sessions->settle_held_words_of_chat(core, state, event.chat_id);
}

/// By far the most frequent event, and one that the agent waits for. Most change nothing.
HookReply on_pre_tool_use(Core& core, const HookEvent& event, const HookCall& call) {
    auto run = new_run(core, event, call);
    auto state = lock_for_event(core, event);
    if (run) note_run(state, event.chat_id, *std::move(run));
    if (event.run) note_run_works(state, event.chat_id, *event.run, true);
    const auto kept_cards = state->store.kept_cards_added;
    auto& record = *state->store.sessions.find(event.chat_id);
    bool changed = reopen_chat(state, record);
    if (changed) deck::redeliver_for_chat(state, event.chat_id);
    if (!record.interjectable || record.dormant) {
        record.interjectable = true;
        set_session_state(state->store, event.chat_id, SessionState::Working, event.now);
        changed = true;
    }
    auto* hook = lookup(state->sessions->hooks, event.chat_id);
    if (hook && !event.is_from_sub_agent()) hook->hand_over_count = 0;
    changed |= judge_origin(state, event, call.origin);

    auto reply = follow_ups::follow_up_hook_output(state, call, event.chat_id,
                                                   follow_ups::HookPoint::BeforeTool, event.now);
    const bool brought_words = !reply && bring_held_words(core, state, event);
    if (!reply) reply = pretool_answer(state, event, call.connection);
    // A stop leaves a card in place of the turn.
    const bool brought_a_card = state->store.kept_cards_added != kept_cards;
    if (changed || reply || brought_a_card) publish_event_change(core, state, kept_cards);
    signal_thread_changed(core, event.chat_id);
    state.unlock();
    if (brought_a_card || brought_words) flush_persist_now(core);
    return reply.value_or(HookReply());
}

Handled on_permission_request(Core& core, CoreState& state, const HookEvent& event,
                              ConnectionId connection, Asked asked) {
    if (is_helper_run(state.store, event.chat_id)) return {.is_activity = false};
    bring_held_words(core, state, event);
    asked.request.run = event.run;
    if (auto reply = stop_pause_hook_output(state, event, connection)) {
        return {.outcome = *std::move(reply)};
    }

    ReplySlot slot;
    auto held = slot.held_reply();
    approval_question(core, state, std::move(asked.request), std::move(asked.card),
                      claude_hook_route(connection, std::move(slot)), event.now);
    return {.outcome = std::move(held)};
}

/// The user may have decided in the agent's own window; then our card has nothing left to ask.
bool settle_answered_requests(CoreState& state, const HookEvent& event) {
    return settle_requests_answered_elsewhere(state, event.chat_id, [&](const OpenRequest& open) {
        const auto& request = open.request;
        const bool is_of_another_prompt = !request.prompt_id.empty() && !event.prompt_id.empty() &&
                                          request.prompt_id != event.prompt_id;
        return !is_of_another_prompt && request.agent_id == event.agent_id &&
               is_held_by_run_of(request, event) &&
               request.is_call_of(event.tool_name, event.tool_input());
    });
}

/// How many ended calls are kept for a chat: more than a turn calls at once.
constexpr size_t ended_calls_kept = 32;

/// Until the transcript holds the call's result, the chat would show it as one still to happen.
void note_ended_call(CoreState& state, const HookEvent& event) {
    if (event.tool_use_id.empty()) return;
    using claude_files::CallOutcome;
    const auto outcome = event.name == "PermissionDenied"     ? CallOutcome::Refused
                         : event.name == "PostToolUseFailure" ? CallOutcome::Failed
                                                              : CallOutcome::Done;
    auto& calls = state.sessions->ended_calls[std::string(event.chat_id)];
    if (calls.size() == ended_calls_kept) calls.erase(calls.begin());
    calls.push_back({std::string(event.tool_use_id), outcome});
}

Handled on_tool_result(CoreState& state, const HookEvent& event) {
    note_ended_call(state, event);
    bool is_news = settle_answered_requests(state, event);
    is_news |= note_asked_call_ended(state, event);
    if (event.name == "PermissionDenied") return {};

    const auto& record = *state.store.sessions.find(event.chat_id);
    const auto is_finished = [](const Card* card) { return card->kind == CardKind::Finished; };
    if (std::ranges::all_of(cards_for_session(state.store, event.chat_id), is_finished)) {
        is_news |= record.session.state != SessionState::Working;
        set_session_state(state.store, event.chat_id, SessionState::Working, event.now);
    }
    return {.is_activity = is_news || !record.active_at, .thread_changed = true};
}

/// A follow-up that is due keeps the agent going, and then the turn has not ended.
Handled on_stop(Core& core, CoreState& state, const HookEvent& event, const HookCall& call) {
    if (!event.is_from_sub_agent()) settle_own_main_agent_requests(state, event);
    if (auto reply = follow_ups::follow_up_hook_output(state, call, event.chat_id,
                                                       follow_ups::HookPoint::Stop, event.now)) {
        return {.outcome = *std::move(reply), .is_activity = false, .thread_changed = true};
    }
    end_turn(core, state, event);
    return {};
}

Handled on_waiting_hook(Core& core, CoreState& state, const HookEvent& event,
                        const HookCall& call) {
    if (event.name != "Stop" || is_helper_run(state.store, event.chat_id)) {
        return {.is_activity = false};
    }
    return {.outcome = wait_stop_hook(core, state, event, call), .is_activity = false};
}

Handled dispatch(Core& core, CoreState& state, const HookEvent& event, const HookCall& call,
                 std::optional<Asked> asked) {
    if (call.wait != HookWait::None) return on_waiting_hook(core, state, event, call);
    if (event.name == "PermissionRequest") {
        if (!asked) return {};
        return on_permission_request(core, state, event, call.connection, *std::move(asked));
    }
    if (is_one_of(event.name, {"PostToolUse", "PostToolUseFailure", "PermissionDenied"})) {
        return on_tool_result(state, event);
    }
    if (event.name == "UserPromptSubmit") return {.is_activity = begin_turn(state, event)};
    if (event.name == "StopFailure") {
        const bool is_news = fail_turn(state, event);
        return {.is_activity = is_news, .thread_changed = is_news};
    }
    if (event.name == "Stop") return on_stop(core, state, event, call);
    if (event.name != "SessionEnd") return {.is_activity = false};
    let_go_of_ended_run_of_chat(state, event.chat_id, event.run);
    if (leaves_chat_to_another_run(state, event, call)) {
        if (event.run) give_back_reply_woken_in(state, event.chat_id, *event.run, event.now);
        finish_turn_ended_aside(core, state, event);
        follow_to_last_run(core, state, event.chat_id);
        return {.is_activity = false};
    }
    end_session(core, state, event);
    return {};
}

}  // namespace

HookOutcome handle_claude_hook_event(Core& core, const HookCall& call) {
    if (!call.event["session_id"].is_string()) return HookReply();
    const auto told = run_of(call);
    const HookEvent event{.members = call.event,
                          .now = wall_now(),
                          .run = told ? std::optional(told->pid) : std::nullopt};
    // A process of our own tells us everything itself.
    if (own_process(core.lock(), event.chat_id) != OwnProcess::None) return HookReply();
    if (event.name == "PreToolUse") return on_pre_tool_use(core, event, call);

    auto asked = prepare_request(core, event);
    auto run = new_run(core, event, call);
    auto others = other_runs_told_by_files(core, event);
    auto state = lock_for_event(core, event);
    if (run) note_run(state, event.chat_id, *std::move(run));
    note_told_runs(state, std::move(others));
    if (event.run && is_at_work(event)) note_run_works(state, event.chat_id, *event.run, true);
    const auto kept_cards = state->store.kept_cards_added;
    judge_origin(state, event, call.origin);
    auto handled = dispatch(core, state, event, call, std::move(asked));

    auto* record = state->store.sessions.find(event.chat_id);
    if (record && handled.is_activity) record->active_at = event.now;
    publish_event_change(core, state, kept_cards);
    if (handled.thread_changed) signal_thread_changed(core, event.chat_id);
    state.unlock();

    if (event.name == "Stop") deck::await_card_files(core);
    flush_persist_now(core);
    return std::move(handled.outcome);
}

}  // namespace pelko::claude
