#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/agents/claude/usage.h"
#include "core/records/agent_setup.h"
#include "core/records/usage.h"
#include "core/store/ids.h"

/// How the usage view lists the windows of Claude's accounts. No input or output.
namespace pelko::usage {

/// The longest label of a line in the usage view, in characters.
inline constexpr size_t most_label_chars = 96;

/// What one pass over the accounts found.
struct ClaudeProbe {
    /// The reports by account id. One that failed is empty.
    ById<std::vector<claude::UsageLimitEntry>> reports;
    /// The pass's run of Claude Code; 0 when it read no account.
    std::uint64_t run = 0;
    bool operator==(const ClaudeProbe&) const = default;
};

/// Windows without a length first, then the shorter; windows of equal length keep their order.
void sort_usage_windows(std::vector<UsageWindow>& windows);

/// The lines of one account: its fresh windows that have not ended, completed by the windows that
/// its sessions told of, and a line of its own for each limit on one model. `now` is in Unix
/// seconds.
std::vector<AgentUsage> merge_usage_windows(const AccountRow& account, const ClaudeProbe& probe,
                                            const claude::RecordedUsage& recorded,
                                            std::int64_t now);

}  // namespace pelko::usage
