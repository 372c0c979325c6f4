#pragma once

#include <vector>

#include "core/records/usage.h"
#include "core/state/core.h"

/// How much of each connected agent's allowance is used: a line for each Claude account, each Codex
/// limit and each Antigravity quota group. Call these without the lock.
namespace pelko::usage {

/// One pass: asks every connected agent at once, and returns when all have answered or given up.
/// Claude's accounts come first, then Codex, then Antigravity. Waits.
std::vector<AgentUsage> core_agent_usage(Core& core);

/// The same, shared: a request that comes while a pass is under way gets that pass's answer, and
/// one that comes later starts another. Waits.
std::vector<AgentUsage> agent_usage_snapshot(Core& core);

}  // namespace pelko::usage
