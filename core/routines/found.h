#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/state/core.h"

/// The scheduled work that the agents keep by themselves, shown beside Pelko's own routines.
namespace pelko::routines {

/// The found routines by agent: Claude, Codex, Antigravity, each only when it has some. Reads the
/// agents' folders without the lock; the windows and phones are told when the listing changed.
std::vector<FoundGroup> core_found_routines(Core& core);

/// Opens the found routine in its agent's app, where it has a link of its own.
Result<void> core_open_routine(Core& core, std::string_view key);

}  // namespace pelko::routines
