#pragma once

#include <functional>

#include "base/result.h"

namespace pelko::platform {

struct SleepHandlers {
    /// The system puts its sleep off until this has returned, for a few seconds at most. Left
    /// empty, the sleep is not put off.
    std::function<void()> will_sleep;
    /// Also when a sleep was announced and did not come about.
    std::function<void()> did_wake;
};

/// Runs the handlers in the calling task until that is cancelled. Fails at once on a system that
/// cannot announce its sleep.
Result<void> watch_sleep(const SleepHandlers& handlers);

}  // namespace pelko::platform
