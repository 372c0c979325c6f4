/*
 * Lets a repeated action be answered from what is on record instead of being done twice. A result
 * is cut down to a small outcome, which is stored in the device's state file under the sender and
 * the action key; a later lookup finds it and it is built up into a result again. The two
 * conversions mirror each other and must stay in step with `is_changing`: a new kind of changing
 * request needs a place in all three.
 */
#include "remote/bridge/handled_actions.h"

#include "base/utility.h"
#include "base/variants.h"
#include "remote/device/state_file.h"

namespace pelko::bridge {
namespace {

namespace handled = device::handled;
namespace request = wire::request;
namespace result = wire::result;

}  // namespace

// The types listed here are those whose results `outcome_from_result` keeps. One left out counts
// as a plain read without any complaint from the compiler.
bool is_changing(const wire::RpcRequest& body) {
    using namespace request;
    return holds_any<SendMessage, request::FollowUp, StopSession, SetArchived, EditProject,
                     StartUpdate, CancelUpdate, NewAgent, CreateRoutine, UpdateRoutine, RunRoutine,
                     SetRoutineEnabled>(body);
}

// A subset of `is_changing`: updates, project edits and routines change something but act on no
// agent.
bool is_agent_request(const wire::RpcRequest& body) {
    using namespace request;
    return holds_any<SendMessage, request::FollowUp, StopSession, SetArchived, NewAgent>(body);
}

// An absent or empty action id falls back to the request's own id, so repeats are then recognised
// only under the same request id. The view points into `request`, which must outlive it.
std::string_view action_key(const wire::payload::Request& request) {
    return request.action_id && !request.action_id->empty() ? *request.action_id : request.id;
}

std::optional<HandledOutcome> lookup_outcome(const Path& folder, std::string_view sender,
                                             std::string_view action_key) {
    const auto state = device::read_state_locked(folder);
    // An unreadable state looks the same as an unknown action.
    if (!state) return std::nullopt;
    return find_handled_action(state->handled_actions, sender, action_key,
                               unix_seconds(wall_now()));
}

// A failed write is ignored, since the action is already done; a repeat of it will then not be
// recognised.
void record_outcome(const Path& folder, std::string_view sender, std::string_view action_key,
                    HandledOutcome outcome) {
    (void)device::update_state(folder, [&](device::State& state) {
        record_handled_action(state.handled_actions, sender, action_key, std::move(outcome),
                              unix_seconds(wall_now()));
    });
}

std::optional<HandledOutcome> outcome_from_result(const wire::RpcResult& done) {
    using Kept = std::optional<HandledOutcome>;
    // The generic case at the end takes whatever has no case of its own, so a changing result that
    // is forgotten here is silently not kept.
    return std::visit<Kept>(
        Overloaded{
            [](const result::SendMessage& sent) { return handled::SendMessage{sent.ok}; },
            [](const result::FollowUp& queued) { return handled::FollowUp{queued.ok}; },
            [](const result::StopSession& stopped) { return handled::StopSession{stopped.ok}; },
            [](const result::NewAgent& started) { return handled::NewAgent{started.session_id}; },
            [](const result::CreateRoutine& made) {
                // Only the id is kept; the routine itself is looked up when the action is
                // repeated.
                return handled::CreateRoutine{made.routine.id};
            },
            [](const result::SetArchived& moved) { return handled::SetArchived{moved.undo_id}; },
            [](const result::StartUpdate&) { return handled::StartUpdate{}; },
            [](const result::CancelUpdate&) { return handled::CancelUpdate{}; },
            [](const result::EditProject&) { return handled::EditProject{}; },
            [](const result::SetRoutineEnabled&) { return handled::SetRoutineEnabled{}; },
            [](const result::UpdateRoutine&) { return handled::UpdateRoutine{}; },
            [](const result::RunRoutine&) { return handled::RunRoutine{}; },
            [](const auto&) { return std::nullopt; }},
        done);
}

Result<wire::RpcResult> handled_outcome_reply(Core& core, const HandledOutcome& outcome) {
    using Reply = Result<wire::RpcResult>;
    // There is no generic case, so a new kind of outcome fails to compile until it is handled. An
    // outcome kept for a card answer cannot serve a request, and gives an error.
    return std::visit<Reply>(
        Overloaded{
            [](const handled::SendMessage& sent) { return result::SendMessage{sent.ok}; },
            [](const handled::FollowUp& queued) { return result::FollowUp{queued.ok}; },
            [](const handled::StopSession& stopped) { return result::StopSession{stopped.ok}; },
            [](const handled::NewAgent& started) { return result::NewAgent{started.session_id}; },
            [&](const handled::CreateRoutine& made) -> Reply {
                // Held until the result is built, because `routine` points into the locked list.
                auto state = core.lock();
                const Routine* routine =
                    find_by(state->routine_list, made.routine_id, &Routine::id);
                if (!routine) return fail("That routine was already created and later removed.");
                return result::CreateRoutine{*routine};
            },
            [](const handled::SetArchived& moved) { return result::SetArchived{moved.undo_id}; },
            [](const handled::StartUpdate&) { return result::StartUpdate{}; },
            [](const handled::CancelUpdate&) { return result::CancelUpdate{}; },
            [](const handled::EditProject&) { return result::EditProject{}; },
            [&](const handled::SetRoutineEnabled&) {
                // The temporary lock lasts to the end of the expression, so the list is read under
                // it.
                return result::SetRoutineEnabled{core.lock()->routine_list};
            },
            [](const handled::UpdateRoutine&) { return result::UpdateRoutine{}; },
            [](const handled::RunRoutine&) { return result::RunRoutine{}; },
            [](const handled::Answer&) { return fail("Action id belongs to a card answer."); }},
        outcome);
}

}  // namespace pelko::bridge
