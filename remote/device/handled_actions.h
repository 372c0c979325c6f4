#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/tag.h"
#include "core/store/ids.h"

/// Other devices repeat an action whose answer they did not get. What came of each is remembered
/// for a day, so that a repeat is answered and not carried out again.
namespace pelko::device {

/// The alternatives of `HandledOutcome`, named after the requests.
namespace handled {

struct SendMessage {
    bool ok = false;
};
struct FollowUp {
    bool ok = false;
};
struct StopSession {
    bool ok = false;
};
struct NewAgent {
    std::string session_id;
};
struct CreateRoutine {
    std::string routine_id;
};
struct SetArchived {
    std::string undo_id;
};
struct StartUpdate {};
struct CancelUpdate {};
struct EditProject {};
struct SetRoutineEnabled {};
struct UpdateRoutine {};
struct RunRoutine {};
struct Answer {
    std::string card_id;
    bool applied = false;
    std::optional<std::string> note;
};

}  // namespace handled

struct HandledOutcome
    : std::variant<handled::SendMessage, handled::FollowUp, handled::StopSession, handled::NewAgent,
                   handled::CreateRoutine, handled::SetArchived, handled::StartUpdate,
                   handled::CancelUpdate, handled::EditProject, handled::SetRoutineEnabled,
                   handled::UpdateRoutine, handled::RunRoutine, handled::Answer> {
    using variant::variant;
};

struct HandledAction {
    int64_t handled_at = 0;  ///< In Unix seconds, as is every `now` below.
    HandledOutcome outcome;
};

json::Form json_form(json::Tag<HandledOutcome>);
json::Form json_form(json::Tag<HandledAction>);

using HandledActions = ById<HandledAction>;

std::optional<HandledOutcome> find_handled_action(const HandledActions& actions,
                                                  std::string_view sender,
                                                  std::string_view action_id, int64_t now);

/// Also forgets what is older than a day, and the oldest of more than 512.
void record_handled_action(HandledActions& actions, std::string_view sender,
                           std::string_view action_id, HandledOutcome outcome, int64_t now);

}  // namespace pelko::device
