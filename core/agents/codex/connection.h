#pragma once

#include <functional>
#include <string>

#include "base/process.h"
#include "core/agents/codex/live_session.h"
#include "core/state/core.h"

namespace pelko::codex {

struct ConnectionEnd {
    ExitStatus status;
    /// It was ended because it left a steered message unanswered.
    bool missed_pickup = false;
    /// The last of what it wrote to its standard error.
    std::string errors;
};

/// Carries lines to and from an app-server until the process has ended, and ends one that does not
/// close when asked or misses a pickup deadline. Cancelling the task kills the process.
ConnectionEnd run_connection(Core& core, Child server, const Channel<std::string>& outgoing,
                             const Channel<CodexControl>& control,
                             const std::function<void(const json::Value&)>& on_message);

}  // namespace pelko::codex
