#pragma once

#include <cstdint>
#include <vector>

#include "core/records/routine.h"

namespace pelko::routines {

/// What the runs of the agents' own scheduled work left behind, behind the core lock. Saved to
/// "helper.json".
struct State {
    /// The runs by routine key, the newest first, and the fingerprints of their last messages.
    RunHistory history;
    /// Readings of runs that have started and not yet ended.
    size_t helper_jobs = 0;
};

}  // namespace pelko::routines
