/*
 * Applies one edit to a chat's queue of follow-ups and carries out what it asks of the agent.
 * core_follow_up checks that the chat may be viewed, then edit_queue changes the stored queue
 * under the lock, interrupting the running turn where needed. When the queue of a resting chat is
 * resumed, edit_queue hands back the front item, and send_first delivers it with the lock
 * released. The item's Sending status lets send_first recognise it when it takes the lock again to
 * settle it.
 */
#include "core/replies/follow_ups.h"

#include "base/utility.h"
#include "core/agents/antigravity/chats.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/replies.h"
#include "core/chats/chat_files.h"
#include "core/follow_ups/delivery.h"
#include "core/follow_ups/queue.h"
#include "core/replies/send.h"
#include "core/sessions/live_sessions.h"

namespace pelko::replies {
namespace {

using namespace follow_ups;

TurnAbilities chat_follow_up_capabilities(const CoreState& state, const SessionRecord& record) {
    switch (record.session.agent) {
        case AgentKind::Claude:
            return claude::turn_abilities(state, record);
        case AgentKind::Codex:
            return codex::codex_turn_abilities(state, record.id());
        case AgentKind::Antigravity:
            return antigravity::turn_abilities(state, record.id());
    }
    std::unreachable();
}

Result<void> interrupt_turn(Core&, CoreState& state, const SessionRecord& record) {
    switch (record.session.agent) {
        case AgentKind::Claude:
            claude::interrupt_own_process(state, record.id());
            return {};
        case AgentKind::Codex:
            codex::codex_interrupt_session(state, record.id());
            return {};
        case AgentKind::Antigravity:
            return antigravity::stop_turn(state, record.id());
    }
    std::unreachable();
}

/// The other edits only tidy the queue, and are possible whatever the chat is doing.
bool may_lead_to_sending(const FollowUpAction& action) {
    if (const auto* retime = std::get_if<RetimeFollowUp>(&action))
        return retime->timing == FollowUpTiming::RightNow;
    return std::holds_alternative<AddFollowUp>(action) ||
           std::holds_alternative<ResumeFollowUps>(action);
}

// A working chat must be open and its agent must let a message wait. In another state may_wait is
// not asked, and only NeedsYou refuses.
bool can_take_one(const CoreState& state, const SessionRecord& record) {
    const auto& id = record.id();
    const bool turn_allows =
        record.session.state == SessionState::Working
            ? !record.closed && chat_follow_up_capabilities(state, record).may_wait
            : record.session.state != SessionState::NeedsYou;
    return turn_allows && !awaits_user(state, id) && !has_pending_instruction(state, id) &&
           !sessions::session_busy(state.store, id);
}

/// Gives the follow-up that is to be sent at once, when the edit resumes the queue of a resting
/// chat.
Result<std::optional<FollowUp>> edit_queue(Core& core, std::string_view chat_id,
                                           const FollowUpAction& action) {
    auto state = core.lock();
    const auto* record = state->store.sessions.find(chat_id);
    auto view = chat_follow_ups_view(state, chat_id);
    // The view is empty when the chat has no record, so testing it first keeps a null record from
    // being read.
    if (!view || state->shutting_down || record->dormant ||
        (may_lead_to_sending(action) && !can_take_one(state, *record))) {
        return fail(not_accepting_text);
    }
    const bool is_working = record->session.state == SessionState::Working;
    auto [queue, interrupts] = TRY(apply_follow_up_action(*std::move(view), action, is_working));
    // With interrupt_at_tool set, the turn runs on and the flag is stored with the queue.
    // Otherwise a failed interruption returns before the queue is stored, so the edit leaves no
    // trace.
    if (interrupts && !queue.interrupt_at_tool) {
        TRY(interrupt_turn(core, state, *record));
        expect_interruption(state, chat_id);
    }
    std::optional<FollowUp> to_send;
    if (std::holds_alternative<ResumeFollowUps>(action) && !is_working) {
        // The item is marked under the lock that stores the queue, and copied only after both
        // changes, so the copy matches what is stored.
        queue.items.front().status = FollowUpStatus::Sending;
        ++queue.items.front().revision;
        to_send = queue.items.front();
    }
    store_follow_up_queue(state, chat_id, std::move(queue));
    publish_core_change(core, state);
    return to_send;
}

Result<void> send_first(Core& core, std::string_view chat_id, const FollowUp& first) {
    auto sent = send_session_note(core, chat_id, {.text = first.text, .follow_up_id = first.id});
    auto state = core.lock();
    // The lock was free during the send, so the item may have been settled elsewhere; the queue is
    // then left alone.
    if (!is_being_sent(state, chat_id, first.id)) return sent;
    if (sent) {
        drop_follow_up(state, chat_id, first.id);
    } else {
        auto& queue = *lookup(state->chats.follow_ups, chat_id);
        // A failed item stays in front without a status, and the pause holds the queue until a
        // later edit.
        queue.items.front().status.reset();
        pause_follow_ups(queue);
    }
    publish_core_change(core, state);
    return sent;
}

}  // namespace

std::optional<FollowUps> chat_follow_ups_view(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return std::nullopt;
    return follow_ups_view(state, *record, chat_follow_up_capabilities(state, *record));
}

Result<void> core_follow_up(Core& core, std::string_view chat_id, const FollowUpAction& action) {
    if (!run_blocking([&] { return chats::chat_view_allowed(core, chat_id); })) {
        return fail("Chat unavailable on this computer.");
    }
    const auto to_send = TRY(edit_queue(core, chat_id, action));
    // Written once with the front item marked Sending, before the message leaves, and again below
    // with the outcome.
    write_persist_queue(core);
    if (!to_send) return {};
    auto sent = send_first(core, chat_id, *to_send);
    write_persist_queue(core);
    return sent;
}

}  // namespace pelko::replies
