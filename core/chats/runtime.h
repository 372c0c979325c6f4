#pragma once

#include <atomic>
#include <optional>

#include "base/channel.h"
#include "core/chats/thread_versions.h"

namespace pelko::chats {

struct Runtime {
    ThreadVersions thread_versions;

    /// Held for a whole refresh of the sessions or edit of the projects. Taken before the core
    /// lock.
    Semaphore refresh_gate;
    std::atomic<bool> refresh_requested = false;
    std::optional<Instant> runs_pruned_at;  ///< Behind the gate.
};

}  // namespace pelko::chats
