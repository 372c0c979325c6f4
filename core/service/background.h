#pragma once

#include "core/state/core.h"

/// What the core does of its own accord.
namespace pelko::service {

/// Catches up with what the agents and the user did while Pelko was closed. Blocks. Where a stop is
/// asked, it ends after the step at hand, and the next start does the rest.
void catch_up(Core& core, const StopAsked& stop_asked = {});

/// Starts the periodic work. No loop runs two passes at once, and a pass that fails ends no loop.
void start_loops(Core& core, TaskGroup& loops);

/// Asks the login shell for its PATH, unless the configuration gives one.
void start_shell_path_probe(Core& core, TaskGroup& tasks);

}  // namespace pelko::service
