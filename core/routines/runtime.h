#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "core/records/routine.h"

namespace pelko::routines {

struct Runtime {
    /// Guards the listing below. Never taken together with the core lock.
    std::mutex mutex;
    /// The found routines as last listed, to tell whether a listing changed anything.
    std::vector<FoundGroup> last_listing;

    /// Which agents keep scheduled work of their own, as their folders last showed.
    std::atomic<bool> claude_has_tasks = false;
    std::atomic<bool> codex_has_automations = false;
    std::atomic<bool> antigravity_has_sidecars = false;
};

}  // namespace pelko::routines
