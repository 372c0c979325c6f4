/*
 * Hands a due follow-up to Claude Code in the answer to one of its hooks, either at a tool call or
 * when the turn is about to stop. `follow_up_hook_output` takes the item, words the answer and
 * puts the item back as sending, noted under the hook's connection. `settle_follow_up_hand_over`
 * must then be called for that connection, and drops the item or releases it, depending on whether
 * the answer arrived.
 */
#include "core/follow_ups/hook_delivery.h"

#include "base/ids.h"
#include "base/utility.h"
#include "core/follow_ups/delivery.h"
#include "core/follow_ups/queue.h"
#include "core/follow_ups/state.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/live_sessions.h"
#include "core/store/sessions.h"

namespace pelko::follow_ups {
namespace {

/// Claude Code does not let Stop hooks keep one turn going for ever.
constexpr int most_stops_in_a_row = 8;

Moment moment_of(const FollowUps& queue, HookPoint point) {
    // A stopping item decides before the hook point does, so it is due at a tool call as well as
    // at a stop.
    if (has_status(queue, FollowUpStatus::Stopping)) return Moment::Interrupted;
    return point == HookPoint::Stop ? Moment::TurnEnd : Moment::Step;
}

/// For the user the agent now works on another job, although no new prompt has begun.
void carry_turn_on(CoreState& state, std::string_view chat_id, const json::Value& event,
                   Timestamp now) {
    auto& hook = sessions::hook_state(state, chat_id);
    // The carried-on turn gets a prompt id of its own, while the id that the event names is kept
    // as `stop_prompt_id`.
    hook.prompt_id = new_uuid();
    hook.handed_over = true;
    ++hook.hand_over_count;
    if (auto ended = event["prompt_id"].copy_string()) hook.stop_prompt_id = std::move(ended);
    sessions::set_replyable(state, chat_id, false);
    set_session_state(state.store, chat_id, SessionState::Working, now);
}

sessions::HookReply reply_carrying(const FollowUp& follow_up, HookPoint point) {
    const auto message = "The user sent this follow-up from Pelko:\n" + follow_up.text;
    // At a stop, blocking is what keeps the agent going, with the follow-up as the reason. At a
    // tool call a stopping item refuses the call, whereas any other lets it go on and only adds
    // context.
    if (point == HookPoint::Stop)
        return sessions::hook_printing({{"decision", "block"}, {"reason", message}});
    if (follow_up.status == FollowUpStatus::Stopping) {
        return sessions::pretool_denial(
            sessions::user_note_reason(follow_up.text, SendMode::Interrupt));
    }
    return sessions::hook_printing(
        sessions::hook_specific_output("PreToolUse", {{"additionalContext", message}}));
}

bool can_carry_one(CoreState& state, const json::Value& event, std::string_view chat_id,
                   HookPoint point) {
    if (event.has("agent_id") || has_pending_instruction(state, chat_id)) return false;
    // With a limit of 8, counts 0 to 7 still pass and the ninth hand-over in a row is refused,
    // which leaves the item in its queue. A call of the question tool carries none.
    return point == HookPoint::Stop
               ? sessions::hook_state(state, chat_id).hand_over_count < most_stops_in_a_row
               : event["tool_name"].string_or() != sessions::claude_question_tool;
}

}  // namespace

std::optional<sessions::HookReply> follow_up_hook_output(CoreState& state,
                                                         const sessions::HookCall& call,
                                                         std::string_view chat_id, HookPoint point,
                                                         Timestamp now) {
    const auto* queue = lookup(state.chats.follow_ups, chat_id);
    if (!queue || !can_carry_one(state, call.event, chat_id, point)) return std::nullopt;
    // `queue` must not be used after this, since taking the last item erases the chat's queue.
    auto due = take_due_follow_up(state, chat_id, moment_of(*queue, point));
    if (!due) return std::nullopt;

    if (point == HookPoint::Stop) carry_turn_on(state, chat_id, call.event, now);
    auto reply = reply_carrying(*due, point);
    // Noted before `due` is moved from below, as its id is the only link between the connection
    // and the item.
    state.follow_ups->hand_overs[call.connection] = {std::string(chat_id), due->id};
    due->status = FollowUpStatus::Sending;
    // Looked up anew, which also creates the queue again if it was erased. At the front and marked
    // as sending, the item is what `is_being_sent` recognises, and it holds back those behind it.
    auto& items = state.chats.follow_ups[std::string(chat_id)].items;
    items.insert(items.begin(), *std::move(due));
    return reply;
}

void settle_follow_up_hand_over(Core& core, sessions::ConnectionId connection, bool delivered) {
    auto state = core.lock();
    // Extracting removes the note, so a connection is settled once; a second call, or a connection
    // that carried no follow-up, ends here without publishing a change.
    const auto entry = state->follow_ups->hand_overs.extract(connection);
    if (!entry) return;
    const auto& [chat_id, follow_up_id] = entry.mapped();
    if (delivered) {
        drop_follow_up(state, chat_id, follow_up_id);
    } else {
        // An undelivered item is not dropped here: the chat's notes are released in the same way
        // as after an interruption that ran out of time.
        sessions::release_session_notes(state, chat_id);
    }
    publish_core_change(core, state);
}

}  // namespace pelko::follow_ups
