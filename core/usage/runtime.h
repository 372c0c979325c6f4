#pragma once

#include <memory>
#include <mutex>

namespace pelko::usage {

struct Pass;

struct Runtime {
    /// Held only to read or replace the handle, never while a pass runs.
    std::mutex mutex;
    /// The pass that is under way, while somebody waits for it.
    std::weak_ptr<Pass> pass;
};

}  // namespace pelko::usage
