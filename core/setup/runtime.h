/*
 * Pairs a mutex with the last detected agents, where no list differs from an empty one.
 */
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "core/records/agent_setup.h"

namespace pelko::setup {

struct Runtime {
    std::mutex mutex;
    std::optional<std::vector<DetectedAgent>> last_detected;
};

}  // namespace pelko::setup
