#pragma once

#include <array>

#include "core/agents/claude/program.h"
#include "core/state/core.h"
#include "core/usage/windows.h"

namespace pelko::usage {

/// The oldest Claude Code whose `/usage` is read.
inline constexpr std::array<std::uint64_t, 3> first_usage_version = {2, 1, 345};

/// Finding the program and telling its version may take this long, after which the pass gives up
/// and leaves the search to finish for the next one.
inline constexpr Duration claude_discovery_budget = 3s;
inline constexpr Duration claude_version_budget = 2s;

/// Whether that version of Claude Code reports usage.
bool reports_usage(const claude::Version& version);

/// Asks every account that may be signed in for its usage, all at once. The probe is empty when no
/// Claude Code is found in time, or it is too old. Waits; call it without the lock.
ClaudeProbe discover_claude_accounts(Core& core);

}  // namespace pelko::usage
