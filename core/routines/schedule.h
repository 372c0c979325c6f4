#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "core/records/routine.h"

/// When a routine is due, in the local time zone, and what the user may give as its schedule.
namespace pelko::routines {

/// Sets the routine's next run to the first time after `now` that its schedule names, or clears it
/// for a routine that is switched off. A one-off run at a given instant keeps that instant even
/// when it has passed, so that it still runs once.
void next_run_at(Routine& routine, Timestamp now);

/// Monday is 0 and Sunday 6. Only the first three letters count: "Monday", " TUE", "wednesday ".
std::optional<int> parse_weekday(std::string_view text);

/// The first sentence that the new or changed routine fails, for the user.
Result<void> check_routine_input(const RoutineInput& input);

}  // namespace pelko::routines
