#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "remote/bridge/bridge.h"
#include "remote/wire/control.h"

namespace pelko::host {

/// What `serve` knows of the host that it runs. The handler only reads it.
struct HostContext {
    std::string name;
    /// What the user should know, such as an agent that could not be connected.
    std::vector<std::string> warnings;
    /// Tells the host configuration that was loaded from another.
    std::string config_hash;
    std::optional<Path> project;
    Core& core;
    bridge::Bridge& bridge;
    /// Runs as the user's service, which starts it again when it ends.
    bool supervised = false;
};

/// Carries out one request of the command line against the core, the bridge and the relay. The
/// error is the sentence for the user. A stop leaves the bridge stopped: the host is to end.
Result<json::Value> bridge_control_handler(const wire::ControlRequest& request, HostContext& host);

/// Ends the relay session, after it had up to two seconds to finish when `graceful`, and drops the
/// uploads under way. A graceful stop then waits up to `agent_request_patience` for what devices
/// asked of the agents, and fails when that is still running.
Result<void> stop_bridge_and_wait(bridge::Bridge& bridge, bool graceful);

inline constexpr auto agent_request_patience = std::chrono::seconds(15);

}  // namespace pelko::host
