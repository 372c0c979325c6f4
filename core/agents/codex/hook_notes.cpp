#include "core/agents/codex/hook_notes.h"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/deck/finished_cards.h"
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

constexpr std::string_view missed_turn_reason =
    "The turn ended before Codex picked up your message.";

/// Folds the entries of `ids` into the first of them, which it gives.
std::optional<Words::Id> fold_into_first(Words& words, const std::vector<Words::Id>& ids) {
    if (ids.empty()) return std::nullopt;
    for (const auto id : ids | std::views::drop(1)) words.fold(ids.front(), id);
    return ids.front();
}

/// The entries of what the user wrote with allows of the chat whose calls have yet to report.
std::vector<Words::Id> allowed_notes_waiting(const Words& words, std::string_view chat_id) {
    auto waiting = words.of_chat(chat_id, Words::Stage::NextStep);
    std::erase_if(waiting, [&](Words::Id id) { return !words.waits_for_call(id); });
    return waiting;
}

void return_note(CoreState& state, std::string_view chat_id, std::string_view reason,
                 Timestamp now) {
    const auto note = take_hook_note_entry(state, chat_id);
    if (const auto written = note ? state.sessions->words.settle(*note) : std::nullopt) {
        post_unsent_entry(state, *written, reason, now);
    }
}

/// What waited for the chat's next tool call, and for the results of calls that the user allowed
/// with a note, comes back with `reason`; a stop that waited for the turn's end is over.
void return_waiting_notes(CoreState& state, std::string_view chat_id, std::string_view reason,
                          Timestamp now) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    if (!hook) return;
    hook->stop_requested = false;
    return_note(state, chat_id, reason, now);
    return_allowed_notes(state, chat_id, now, reason);
}

/// Why a tool call is refused, and the words of the note that the refusal carries.
struct Refusal {
    std::string reason;
    std::optional<Words::Id> words;
};

/// Why the tool call that is being made must be refused, if it must. A note is a reason only once.
std::optional<Refusal> take_refusal(CoreState& state, std::string_view chat_id) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    if (!hook) return std::nullopt;
    if (hook->stop_requested) return Refusal{user_note_reason(std::nullopt, SendMode::Interrupt)};
    const auto words = std::exchange(hook->note, std::nullopt);
    const auto* written = words ? state.sessions->words.find(*words) : nullptr;
    if (!written) return std::nullopt;
    return Refusal{user_note_reason(written->text, hook->note_mode), words};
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
                            const PermissionDecision& decision, std::string_view unheard) {
    return settle_requests(state, chat_id, is_held_hook, decision, unheard);
}

Result<void> leave_note_for_hooks(CoreState& state, const std::string& chat_id,
                                  const std::string& text, SendMode mode) {
    auto& hook = state.codex->hooks[chat_id];
    if (hook.stop_requested) return fail("Codex is still stopping. Send again when it stops.");
    add_hook_note(state, chat_id, text);
    hook.note_mode = mode;
    if (has_held_hooks(state, chat_id)) {
        const auto refusal = take_refusal(state, chat_id).value();
        if (!refuse_requests(state, chat_id, is_held_hook, Deny{refusal.reason}, *refusal.words))
            state.codex->hooks[chat_id].note = refusal.words;
    }
    return {};
}

void stop_through_hooks(CoreState& state, const std::string& chat_id, Timestamp now) {
    state.codex->hooks[chat_id].stop_requested = true;
    return_note(state, chat_id, stopped_before_note, now);
    // An answer that its undo window still held is refused with the rest: the stop is the reason.
    settle_codex_approvals(state, chat_id, Deny{take_refusal(state, chat_id).value().reason},
                           stopped_before_note);
}

std::optional<std::string> take_refusal_for_hook(CoreState& state, std::string_view chat_id,
                                                 sessions::ConnectionId connection) {
    auto refusal = take_refusal(state, chat_id);
    if (!refusal) return std::nullopt;
    if (refusal->words) state.sessions->words.carry(*refusal->words, {connection});
    return std::move(refusal->reason);
}

void add_hook_note(CoreState& state, std::string_view chat_id, std::string text) {
    auto& hook = state.codex->hooks[std::string(chat_id)];
    hook.note = wait_for_next_step(state, chat_id, std::move(text), hook.note);
}

void add_hook_note(CoreState& state, std::string_view chat_id, Words::Id words) {
    auto& record = state.sessions->words;
    if (!record.find(words)) return;
    auto& hook = state.codex->hooks[std::string(chat_id)];
    // It goes on as part of the note, which takes the card that it answered for the notice.
    if (hook.note && hook.note != words && record.fold(*hook.note, words)) return;
    record.take_over(words, std::string(moved_on_reason), Words::Stage::NextStep);
    hook.note = words;
}

std::optional<Words::Id> take_hook_note_entry(CoreState& state, std::string_view chat_id) {
    auto* hook = lookup(state.codex->hooks, chat_id);
    const auto words = hook ? std::exchange(hook->note, std::nullopt) : std::nullopt;
    return words && state.sessions->words.find(*words) ? words : std::nullopt;
}

std::optional<Words::Id> take_note_between_turns(CoreState& state, std::string_view chat_id) {
    const auto* hook = lookup(state.codex->hooks, chat_id);
    return hook && !hook->turn ? take_hook_note_entry(state, chat_id) : std::nullopt;
}

std::optional<std::string> take_hook_note(CoreState& state, std::string_view chat_id) {
    const auto words = take_hook_note_entry(state, chat_id);
    auto written = words ? state.sessions->words.settle(*words) : std::nullopt;
    return written ? std::optional(std::move(written->text)) : std::nullopt;
}

std::optional<Words::Entry> take_next_step_words(CoreState& state, std::string_view chat_id) {
    auto& words = state.sessions->words;
    // As at the end of the run that its hooks tell of (`on_session_end`): a note behind a reply
    // that the undo window holds, or behind words on their way to the thread of a run of
    // `codex exec`, which an app-server of Pelko's resumes, waits for the turn that they begin.
    const auto* hook = lookup(state.codex->hooks, chat_id);
    const bool note_waits =
        hook &&
        note_waits_for_next_turn(state, chat_id, hook->kind == codex_files::ThreadKind::Exec);
    std::vector<Words::Id> waiting;
    for (const auto id : {note_waits ? std::nullopt : take_hook_note_entry(state, chat_id),
                          take_all_question_replies(state, chat_id)}) {
        if (id) waiting.push_back(*id);
    }
    std::ranges::copy(allowed_notes_waiting(words, chat_id), std::back_inserter(waiting));
    // What follows the note goes on the one notice, which shows the card that one answered.
    const auto taken = fold_into_first(words, waiting);
    return taken ? words.settle(*taken) : std::nullopt;
}

std::optional<Words::Id> take_allowed_note(CoreState& state, std::string_view chat_id,
                                           const Words::Call& call) {
    auto& words = state.sessions->words;
    return fold_into_first(words, words.take_after_call(chat_id, call));
}

void return_allowed_notes(CoreState& state, std::string_view chat_id, Timestamp now,
                          std::optional<std::string_view> reason) {
    auto& words = state.sessions->words;
    for (const auto id : allowed_notes_waiting(words, chat_id)) {
        post_unsent_entry(state, *words.settle(id), reason.value_or(missed_turn_reason), now);
    }
}

void codex_note_missed_turn(CoreState& state, std::string_view chat_id, Timestamp now) {
    return_waiting_notes(state, chat_id, missed_turn_reason, now);
}

void codex_note_session_end(CoreState& state, std::string_view chat_id, Timestamp now) {
    return_waiting_notes(state, chat_id, deck::session_gone_reason, now);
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
