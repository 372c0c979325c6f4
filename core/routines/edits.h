#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/state/core.h"

/// What the user does with Pelko's own routines. Errors are sentences for the user; a refused
/// change changes nothing.
namespace pelko::routines {

/// The routines that this computer runs, in their order. Takes the lock.
std::vector<Routine> routines_list(Core& core);

/// Checks the input and the agent's choices, stores the routine with its next run and gives it.
/// Waits; call it without the lock.
Result<Routine> core_create_routine(Core& core, const RoutineInput& input);

/// Changes the routine. With `expected`, the change is refused when the routine has changed since
/// the caller read it. Waits; call it without the lock.
Result<Routine> core_update_routine(Core& core, std::string_view id, const RoutineInput& input,
                                    const std::optional<Routine>& expected = std::nullopt);

/// Removes the routine and gives what is left; an unknown id changes nothing and writes nothing.
std::vector<Routine> routines_delete(Core& core, std::string_view id);

/// Switches the routine on or off and plans its next run. The file is written either way.
std::vector<Routine> routines_set_enabled(Core& core, std::string_view id, bool enabled);

/// Starts a run of the routine now. An agent that does not start is no error of this call: the
/// routine records the failure, and a notice tells of it. With `expected`, a routine that changed
/// since the caller read it is refused. Waits; call it without the lock.
Result<void> core_run_routine(Core& core, std::string_view id,
                              const std::optional<Routine>& expected = std::nullopt);

/// Starts the routines one after the other, until the core closes. One that does not start is
/// logged, and the rest still start. Waits; call it without the lock.
void run_routines_in_turn(Core& core, const std::vector<std::string>& ids);

/// Runs the routines whose time has come, one after the other, and moves their schedules on. A
/// routine that is still running loses its turn. Waits; call it without the lock.
void run_due_routines(Core& core);

/// What the agent is told in a run: the prompt, and the report's shape when the routine wants one.
std::string routine_prompt_text(const Routine& routine);

}  // namespace pelko::routines
