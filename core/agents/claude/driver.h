#pragma once

#include <string>

#include "base/process.h"
#include "core/state/core.h"

namespace pelko::claude {

/// The task that lives as long as the chat's process, whose entry must be in place. It feeds the
/// process, hands on what it writes, ends it when it overstays, and settles the chat afterwards.
/// Cancelling it kills the process.
void run_claude_session(Core& core, std::string chat_id, Child child);

}  // namespace pelko::claude
