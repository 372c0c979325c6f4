#pragma once

#include <string>
#include <string_view>

#include "core/readings/failure.h"

namespace pelko::readings {

struct HelperRequest {
    std::string_view subject;  ///< For the log.
    AgentKind author;
    std::string prompt;
};

struct HelperReply {
    std::string text;
    AgentKind agent;
    bool is_cached = false;
};

/// Asks the routes for the author's messages in turn until one answers. Waits, also for its turn;
/// call it without the lock.
Result<HelperReply, ReadFailure> run_helper(Core& core, const HelperRequest& request);

}  // namespace pelko::readings
