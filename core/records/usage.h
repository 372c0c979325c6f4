#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "core/records/agent.h"

namespace pelko::inline records {

enum class UsageStatus : std::uint8_t { Reported, Unavailable, SignedOut, Exhausted };

/// One of an agent's usage limits. Times are in Unix seconds.
struct UsageWindow {
    std::optional<std::uint32_t> minutes;
    std::uint8_t used_percent = 0;
    std::optional<std::int64_t> resets_at;
    std::int64_t observed_at = 0;
    bool operator==(const UsageWindow&) const = default;
};

struct AgentUsage {
    AgentKind agent = AgentKind::Claude;
    /// Empty where nothing of the agent's usage could be read.
    std::string label;
    UsageStatus status = UsageStatus::Unavailable;
    std::vector<UsageWindow> windows;
    bool operator==(const AgentUsage&) const = default;
};

json::Form json_form(json::Tag<UsageStatus>);
json::Form json_form(json::Tag<UsageWindow>);
json::Form json_form(json::Tag<AgentUsage>);

}  // namespace pelko::inline records
