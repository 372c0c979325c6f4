#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/core.h"
#include "core/state/session_records.h"

/// What happens to a live session whichever agent runs it.
namespace pelko::sessions {

/// Takes the core lock with a record for the chat in the store. A missing one is made from
/// `session`, and the files that this needs are read before the lock is taken for good.
LockedState lock_with_session(Core& core, NewSession session);

/// The agent has ended its turn with this message: the chat is finished and gets its card, with
/// `notice` ahead of the body. The helper reads the message.
void finish_turn(Core& core, CoreState& state, std::string_view chat_id, std::string_view message,
                 const std::optional<std::string>& notice, Timestamp now);

struct RunEnd;

/// Why a routine's run that the user stopped did not run.
inline constexpr std::string_view stopped_run_text = "It was stopped before it finished.";

/// Ends the turn as the end of a routine's run, when the chat is one: false when it is not.
bool end_routine_turn(Core& core, CoreState& state, std::string_view chat_id,
                      std::string_view message, const RunEnd& end, Timestamp now);
/// The routine's run in the chat could not finish. False when the chat is not a routine's run.
bool settle_routine_chat(Core& core, CoreState& state, std::string_view chat_id,
                         std::optional<int> exit_code, std::string_view error, Timestamp now);

/// The agent will not pick up the chat's follow-ups by itself: pauses them until the user decides.
void release_session_notes(CoreState& state, std::string_view chat_id);
/// Whether the chat has follow-ups that `release_session_notes` would pause, or an interruption
/// that it would stop waiting for.
bool holds_session_notes(const CoreState& state, std::string_view chat_id);

/// Whether a message is on its way to the chat's agent.
bool session_busy(const Store& store, std::string_view chat_id);

}  // namespace pelko::sessions
