/*
 * Keeps outcomes in a map under sender and action id, and describes their JSON form. Looking up
 * changes nothing and judges the age of an entry by itself, while recording is the step that
 * prunes the map. Both must be given the same sender and id to meet at the same entry, and both
 * take the time from the caller.
 */
#include "remote/device/handled_actions.h"

#include "base/json/form.h"
#include "base/utility.h"

namespace pelko::device {
namespace {

constexpr int64_t remembered_seconds = 86'400;
constexpr size_t max_remembered = 512;

// The sender is part of the key, so equal ids from two devices stay apart: "a" with "7" gives
// "a:7".
std::string key_of(std::string_view sender, std::string_view action_id) {
    return fmt::format("{}:{}", sender, action_id);
}

// The limit itself still counts as remembered. With `now` at 100,000 the cutoff is 13,600: an
// action handled then is kept, and one handled at 13,599 has expired.
bool has_expired(const HandledAction& action, int64_t now) {
    return action.handled_at < now - remembered_seconds;
}

}  // namespace

json::Form json_form(json::Tag<HandledOutcome>) {
    using namespace handled;
    using json::alternative, json::defaulted, json::required;
    // The string in "kind" selects the alternative on reading, so renaming one makes text written
    // earlier unreadable. Alternatives without members carry the kind alone, and an answer's
    // "note" may be absent.
    return json::tagged<HandledOutcome>(
        "HandledOutcome", "kind",
        alternative<SendMessage>("send_message", "SendMessage", required("ok", &SendMessage::ok)),
        alternative<FollowUp>("follow_up", "FollowUp", required("ok", &FollowUp::ok)),
        alternative<StopSession>("stop_session", "StopSession", required("ok", &StopSession::ok)),
        alternative<NewAgent>("new_agent", "NewAgent",
                              required("sessionId", &NewAgent::session_id)),
        alternative<CreateRoutine>("create_routine", "CreateRoutine",
                                   required("routineId", &CreateRoutine::routine_id)),
        alternative<SetArchived>("set_archived", "SetArchived",
                                 required("undoId", &SetArchived::undo_id)),
        alternative<StartUpdate>("start_update", "StartUpdate"),
        alternative<CancelUpdate>("cancel_update", "CancelUpdate"),
        alternative<EditProject>("edit_project", "EditProject"),
        alternative<SetRoutineEnabled>("set_routine_enabled", "SetRoutineEnabled"),
        alternative<UpdateRoutine>("update_routine", "UpdateRoutine"),
        alternative<RunRoutine>("run_routine", "RunRoutine"),
        alternative<Answer>("answer", "Answer", required("cardId", &Answer::card_id),
                            required("applied", &Answer::applied),
                            defaulted("note", &Answer::note)));
}

json::Form json_form(json::Tag<HandledAction>) {
    return json::record("HandledAction", json::required("handledAt", &HandledAction::handled_at),
                        json::required("outcome", &HandledAction::outcome));
}

std::optional<HandledOutcome> find_handled_action(const HandledActions& actions,
                                                  std::string_view sender,
                                                  std::string_view action_id, int64_t now) {
    // An expired entry can still be in the map, because only recording removes it, so its age has
    // to be checked here too.
    const HandledAction* action = lookup(actions, key_of(sender, action_id));
    if (!action || has_expired(*action, now)) return std::nullopt;
    return action->outcome;
}

void record_handled_action(HandledActions& actions, std::string_view sender,
                           std::string_view action_id, HandledOutcome outcome, int64_t now) {
    // Expired entries go before the count is taken, so that the cap pushes out live ones only when
    // they alone exceed it.
    std::erase_if(actions, [&](const auto& entry) { return has_expired(entry.second, now); });
    // Recording the same action again replaces its outcome and starts its day anew.
    actions.insert_or_assign(key_of(sender, action_id), HandledAction{now, std::move(outcome)});
    const auto time_of = [](const auto& entry) { return entry.second.handled_at; };
    // Usually one entry at most is over, as when a 513th arrives, but the loop also shrinks a map
    // that was handed in larger. Among equal times the first in the map's order goes.
    while (actions.size() > max_remembered) {
        actions.erase(std::ranges::min_element(actions, {}, time_of));
    }
}

}  // namespace pelko::device
