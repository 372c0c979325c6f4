#include "core/agents/codex/hook_notes.h"

#include <ranges>

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/state.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/store/sessions.h"

namespace pelko::codex {

using namespace sessions;

namespace {

bool is_held_hook(const OpenRequest& open) {
    return open.waits_only_on(RouteKind::CodexHook);
}

void return_note(CoreState& state, std::string_view chat_id, CodexHookState& hook,
                 std::string_view reason, Timestamp now) {
    const auto note = std::exchange(hook.note, std::nullopt);
    if (note && !text::is_blank(*note)) post_unsent_text(state, chat_id, reason, *note, now);
}

}  // namespace

HookReply codex_permission_hook_output(const PermissionDecision& decision) {
    return permission_hook_output(
        std::visit(Overloaded{
                       [](const Allow&) -> PermissionDecision { return Allow{}; },
                       [](const Deny& deny) -> PermissionDecision { return Deny{deny.message}; },
                       [](NoDecision none) -> PermissionDecision { return none; },
                   },
                   decision));
}

AnswerRoute held_hook_route(ConnectionId connection, ReplySlot slot) {
    return {.kind = RouteKind::CodexHook,
            .connection = connection,
            .deliver = [slot = std::move(slot)](CoreState& state, const ToolRequest& request,
                                                const PermissionDecision& decision) mutable {
                if (const auto* deny = std::get_if<Deny>(&decision); deny && deny->interrupt) {
                    state.codex->hooks[request.chat_id].stop_requested = true;
                }
                return std::optional(
                    slot.answer(codex_permission_hook_output(decision), request.chat_id));
            }};
}

bool has_held_hooks(const CoreState& state, std::string_view chat_id) {
    return std::ranges::any_of(
        state.sessions->open_requests | std::views::values,
        [&](const auto& open) { return open.request.chat_id == chat_id && is_held_hook(open); });
}

bool settle_codex_approvals(CoreState& state, std::string_view chat_id,
                            const PermissionDecision& decision) {
    return settle_requests(state, chat_id, is_held_hook, decision);
}

Result<void> leave_note_for_hooks(CoreState& state, const std::string& chat_id,
                                  const std::string& text, SendMode mode) {
    auto& hook = state.codex->hooks[chat_id];
    if (hook.stop_requested) return fail("Codex is still stopping. Send again when it stops.");
    hook.add_note(text);
    hook.note_mode = mode;
    if (has_held_hooks(state, chat_id)) {
        const auto written = hook.note;
        refuse_requests(state, chat_id, is_held_hook, Deny{take_refusal(state, chat_id).value()},
                        written);
    }
    return {};
}

void stop_through_hooks(CoreState& state, const std::string& chat_id, Timestamp now) {
    auto& hook = state.codex->hooks[chat_id];
    hook.stop_requested = true;
    return_note(state, chat_id, hook, stopped_before_note, now);
    settle_codex_approvals(state, chat_id, Deny{take_refusal(state, chat_id).value()});
}

std::optional<std::string> take_refusal(CoreState& state, std::string_view chat_id) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    if (!hook) return std::nullopt;
    if (hook->stop_requested) return user_note_reason(std::nullopt, SendMode::Interrupt);
    if (!hook->note) return std::nullopt;
    return user_note_reason(std::exchange(hook->note, std::nullopt), hook->note_mode);
}

std::optional<std::string> take_refusal_for_hook(CoreState& state, std::string_view chat_id,
                                                 sessions::ConnectionId connection) {
    const auto* hook = lookup(state.codex->hooks, chat_id);
    const auto written = hook && !hook->stop_requested ? hook->note : std::nullopt;
    auto refusal = take_refusal(state, chat_id);
    if (written) {
        state.sessions->words.enter({.chat_id = std::string(chat_id),
                                     .text = *written,
                                     .connections = {connection},
                                     .reason = std::string(sessions::moved_on_reason)});
    }
    return refusal;
}

std::optional<std::string> take_hook_note(CoreState& state, std::string_view chat_id) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    return hook ? std::exchange(hook->note, std::nullopt) : std::nullopt;
}

void save_codex_hook_notes(const CoreState& state, Persisted& saved) {
    // The shut-down has made notices of them.
    if (state.shutting_down) return;
    for (const auto& [chat_id, hook] : state.codex->hooks) {
        if (hook.note && !text::is_blank(*hook.note)) {
            saved.pending_desktop_replies[chat_id].push_back(*hook.note);
        }
    }
}

void codex_note_missed_turn(CoreState& state, std::string_view chat_id, Timestamp now) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    if (!hook) return;
    hook->stop_requested = false;
    return_note(state, chat_id, *hook, "The turn ended before Codex picked up your message.", now);
}

bool codex_hook_turn(Core& core, CoreState& state, const std::string& chat_id,
                     const std::optional<std::string>& turn, Timestamp now) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    if (!hook || (turn && hook->turn != turn)) return false;
    hook->turn.reset();
    remove_codex_question(core, state, chat_id);
    settle_codex_approvals(state, chat_id);
    release_session_notes(state, chat_id);
    set_session_state(state.store, chat_id, SessionState::Idle, now);
    codex_note_missed_turn(state, chat_id, now);
    return true;
}

}  // namespace pelko::codex
