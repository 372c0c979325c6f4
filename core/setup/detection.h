#pragma once

#include <vector>

#include "core/records/agent_setup.h"
#include "core/state/core.h"

namespace pelko::setup {

/// Which agents this computer has, how far each is set up and what it offers. Whatever cannot be
/// read counts as absent. It also has stale model lists fetched in the background, and tells the
/// windows when its answer differs from the last one. Waits; call it without the lock.
std::vector<DetectedAgent> detect_agent_statuses(Core& core);

}  // namespace pelko::setup
