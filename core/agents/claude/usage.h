#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/records/usage.h"
#include "core/state/core.h"
#include "core/store/ids.h"

/// What Claude Code tells of an account's usage limits: when asked, and in passing.
namespace pelko::claude {

struct UsageLimitEntry {
    UsageWindow window;
    std::optional<std::string> label;  ///< Of a limit on one model or surface.
    bool operator==(const UsageLimitEntry&) const = default;
};

/// Runs `/usage` as the account with that folder. Empty when anything fails. Waits.
std::vector<UsageLimitEntry> claude_usage_report(Core& core, const Path& program,
                                                 const std::optional<Path>& account_folder);

/// The limits in what such a run printed.
std::vector<UsageLimitEntry> parse_usage_report(std::string_view output, Timestamp now);

/// Keeps the windows of a "rate_limit_event", unless the account has changed since that run began.
void record_rate_limit_windows(Core& core, std::string_view account_id, std::uint64_t run,
                               const json::Value& event);

/// What is known of one account's usage besides a fresh report.
struct RecordedUsage {
    /// A report of a run numbered up to this one may have been somebody else's: the account has
    /// been signed out or in since.
    std::uint64_t stamp = 0;
    std::vector<UsageWindow> windows;
};

/// That of every account, read at one moment.
ById<RecordedUsage> recorded_usage(Core& core);

}  // namespace pelko::claude
