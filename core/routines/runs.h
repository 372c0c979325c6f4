#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sessions/upcalls.h"

/// How a routine's run ends, and what becomes at start-up of runs that Pelko missed.
namespace pelko::routines {

/// The run's turn has ended: its report or notice goes to the end of the deck, and the routine
/// records it as its last run. False when the chat is no routine's run. Under the lock.
bool finish_routine_run(Core& core, CoreState& state, std::string_view chat_id,
                        std::string_view message, const sessions::RunEnd& end, Timestamp now);

/// The run's agent went away before the turn finished: the notice that the routine did not run.
/// Under the lock.
void settle_routine_run(Core& core, CoreState& state, std::string_view chat_id,
                        std::optional<int> exit_code, std::string_view error, Timestamp now);

/// What came up since the routine last ran: "While you were away: 2 finished, 1 needs you.".
std::string recap_text(unsigned finished, unsigned need_you, unsigned still_working);

/// At start-up: a run that Pelko's closing cut off has failed; one due while Pelko was closed runs
/// now, or is recorded as skipped when it is more than half a day late. Takes the lock, and
/// starts the late runs after releasing it.
void reconcile_routine_runs(Core& core);

}  // namespace pelko::routines
