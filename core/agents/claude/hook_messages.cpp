#include "core/agents/claude/hook_messages.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/deck/finished_cards.h"
#include "core/readings/turn_readings.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"

namespace pelko::claude {
namespace {

using namespace sessions;

/// Covers the moment between a turn's Stop hook and the start of its waiting twin.
constexpr Duration stop_hook_skew = 2s;

HookState* main_agent_hook_state(CoreState& state, const HookEvent& event) {
    if (event.members.has("agent_id")) return nullptr;
    return lookup(state.sessions->hooks, event.chat_id);
}

bool is_reply_question(const HookEvent& event) {
    const auto questions = event.tool_input()["questions"].elements();
    return event.tool_name == claude_question_tool && questions.size() == 1 &&
           text::trim(questions[0]["question"].string_or()) == reply_question;
}

/// Moves what the user wrote, which waited for this step, into the answer of the hook on
/// `connection`: it stays on record until that hook tells whether it read it. Gives its text.
std::optional<std::string> carry_pending(CoreState& state, HookState& hook,
                                         ConnectionId connection) {
    const auto words = hook.take_pending();
    auto& record = state.sessions->words;
    const auto* entry = words ? record.find(*words) : nullptr;
    if (!entry) return std::nullopt;
    auto text = entry->text;
    record.carry(*words, {connection});
    return text;
}

/// When the agent asks for the pending reply: its question with that reply as the answer.
std::optional<json::Value> take_reply_as_answer(CoreState& state, HookState& hook,
                                                const HookEvent& event, ConnectionId connection) {
    if (!hook.awaits_reply_question() || !is_reply_question(event)) return std::nullopt;
    const auto text = carry_pending(state, hook, connection).value_or("");
    hook.goes_on_with_reply = true;
    auto answered = event.tool_input();
    answered.set("answers", json::Object{{std::string(reply_question), text}});
    return answered;
}

/// A question to the user is never refused for a note.
PendingNote* note_for_call(HookState& hook, const HookEvent& event) {
    return event.tool_name == claude_question_tool ? nullptr : hook.pending_note();
}

bool is_asked_call(const PendingNote& note, const HookEvent& event) {
    return note.asked_call && note.asked_call->is_call_of(event.tool_name, event.tool_input());
}

/// The note or stop that waits for the agent's next step, when this call is that step: a
/// PermissionRequest of the call that was made to ask, or of any call before one was; the call
/// after the one that ran all the same.
PendingNote* note_met_by(HookState& hook, const HookEvent& event) {
    auto* note = note_for_call(hook, event);
    if (!note) return nullptr;
    if (event.name == "PreToolUse") return note->due ? note : nullptr;
    return !note->asked_call || is_asked_call(*note, event) ? note : nullptr;
}

/// What the user wrote stays on record until the hook's connection has been read, as a reply does.
Deny take_note_as_denial(CoreState& state, HookState& hook, const HookEvent& event,
                         ConnectionId connection) {
    const auto mode = hook.pending_note()->mode;
    const auto text = carry_pending(state, hook, connection);
    if (!text) interrupt_card(state, event.chat_id, event.now);
    return {.message = user_note_reason(text, mode), .interrupt = !text};
}

/// A hook that connects again may be left over from a turn before the one that is running now.
bool is_of_an_earlier_turn(const CoreState& state, std::string_view chat_id, HookWait wait) {
    const auto* hook = lookup(state.sessions->hooks, chat_id);
    if (hook && hook->handed_over) return true;
    const auto* seen = lookup(state.sessions->file_states, chat_id);
    return wait == HookWait::Again && seen && is_active(*seen);
}

/// Whether the chat's finished card was made for the turn after which this hook began to wait.
bool has_card_of_turn(const Store& store, std::string_view chat_id, std::uint64_t since_ms) {
    for (const Card* card : cards_for_session(store, chat_id)) {
        const auto made = parse_rfc3339(card->created_at);
        if (card->kind != CardKind::Finished || !made) continue;
        return std::cmp_greater_equal(unix_ms(*made + stop_hook_skew), since_ms);
    }
    return false;
}

/// Pelko may have been closed when the turn ended, and hears of its message only now.
bool catch_up_on_message(CoreState& state, const HookEvent& event, std::uint64_t since_ms) {
    const auto message = event.last_message();
    if (message.empty()) return false;
    auto& known = state.chats.last_messages[std::string(event.chat_id)];
    if (known == message) return false;
    if (!known.empty() && has_card_of_turn(state.store, event.chat_id, since_ms)) return false;
    known = message;
    return true;
}

}  // namespace

std::optional<HookReply> pretool_answer(CoreState& state, const HookEvent& event,
                                        ConnectionId connection) {
    auto* hook = main_agent_hook_state(state, event);
    if (!hook) return std::nullopt;
    if (const auto answered = take_reply_as_answer(state, *hook, event, connection)) {
        return hook_printing(hook_specific_output(
            "PreToolUse", {{"permissionDecision", "allow"}, {"updatedInput", *answered}}));
    }

    if (note_met_by(*hook, event)) {
        const auto denial = take_note_as_denial(state, *hook, event, connection);
        return pretool_denial(denial.message,
                              denial.interrupt ? AfterDenial::Stop : AfterDenial::CarryOn);
    }
    auto* note = note_for_call(*hook, event);
    if (!note || note->asked_call) return std::nullopt;
    note->asked_call = {.tool_name = std::string(event.tool_name), .input = event.tool_input()};
    return hook_printing(hook_specific_output(
        "PreToolUse",
        {{"permissionDecision", "ask"},
         {"permissionDecisionReason", "Pelko: the user has a message for the agent"}}));
}

std::optional<HookReply> stop_pause_hook_output(CoreState& state, const HookEvent& event,
                                                ConnectionId connection) {
    auto* hook = main_agent_hook_state(state, event);
    if (!hook) return std::nullopt;
    if (auto answered = take_reply_as_answer(state, *hook, event, connection)) {
        return permission_hook_output(Allow{.updated_input = std::move(answered)});
    }
    if (!note_met_by(*hook, event)) return std::nullopt;
    return permission_hook_output(take_note_as_denial(state, *hook, event, connection));
}

bool meets_waiting_note(CoreState& state, const HookEvent& event) {
    auto* hook = main_agent_hook_state(state, event);
    return hook && note_met_by(*hook, event);
}

bool note_asked_call_ended(CoreState& state, const HookEvent& event) {
    auto* hook = lookup(state.sessions->hooks, event.chat_id);
    auto* note = hook ? hook->pending_note() : nullptr;
    if (!note || !is_asked_call(*note, event)) return false;
    note->asked_call.reset();
    note->due = true;
    return true;
}

HookOutcome wait_stop_hook(Core& core, CoreState& state, const HookEvent& event,
                           const HookCall& call) {
    const bool is_renewal = call.wait == HookWait::Again;
    auto& hook = hook_state(state, event.chat_id);
    if (is_renewal && hook.stop_hook && hook.stop_hook->since_ms > call.since_ms)
        return HookReply();

    hook.dismiss_stop_hook();
    hook.stop_hook = {.connection = call.connection, .run = event.run, .since_ms = call.since_ms};
    auto held = hook.stop_hook->slot.held_reply();
    hook.set_aside = is_of_an_earlier_turn(state, event.chat_id, call.wait);
    if (!event.prompt_id.empty() && !(is_renewal && hook.stop_prompt_id)) {
        hook.stop_prompt_id = event.prompt_id;
    }

    state.store.sessions.find(event.chat_id)->interjectable = true;
    const bool has_new_message = is_renewal && catch_up_on_message(state, event, call.since_ms);
    if (!set_replyable(state, event.chat_id, !hook.set_aside) && has_new_message) {
        deck::redeliver_for_chat(state, event.chat_id);
    }
    wake_stop_hook_for_reply(state, event.chat_id, event.now);
    if (state.store.sessions.find(event.chat_id)->replyable)
        readings::hook_turn_reading(core, state, event.chat_id);
    return held;
}

}  // namespace pelko::claude
