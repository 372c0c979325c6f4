#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/runtime.h"

/// The one way of waiting that the runtime and its channels are built on.
namespace pelko::detail {

/// One wait of the task or thread that made it. It may end early, so callers wait in a loop.
class Sleeper : public std::enable_shared_from_this<Sleeper> {
public:
    Sleeper();

    /// Sleeps until woken or `until`. Unwinds instead when the caller is cancelled or out of time.
    void sleep(Instant until = Instant::max());
    /// Sleeps until woken or `until`, come what may.
    void sleep_regardless(Instant until = Instant::max());

    /// From any thread, before or during the sleep.
    void wake();

private:
    void suspend_task(Instant until);
    void block_thread(Instant until);

    const std::shared_ptr<TaskState> task_;  ///< Null when a thread sleeps.
    std::atomic<bool> woken_ = false;
    bool suspended_ = false;
    std::mutex mutex_;
    std::condition_variable wake_up_;
};

}  // namespace pelko::detail
