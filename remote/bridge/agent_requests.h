#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "base/channel.h"
#include "base/runtime.h"

namespace pelko::bridge {

/// What other devices ask of the agents (send a message, queue one, stop, archive, start a chat),
/// carried out one after another, beside the relay session and outliving it: a request that was
/// begun ends, and its outcome is recorded, even when the connection goes meanwhile. A graceful
/// stop waits for them. Any thread may use it.
class AgentRequests {
public:
    /// Puts the job in line behind those already waiting, and starts a task in `tasks` to work
    /// through the line unless one does already. The request is in flight until the job returns.
    void run(TaskGroup& tasks, Job job);

    /// Waits until no request is in flight, for at most `limit`; false when the time ran out. A
    /// second waiter releases the first at once.
    bool wait_until_idle(Duration limit);

    size_t in_flight() const;

private:
    void work_through_line();
    void finish_one();

    mutable std::mutex mutex_;
    std::deque<Job> line_;
    bool working_ = false;
    size_t in_flight_ = 0;
    /// Told when the last request in flight has ended.
    std::optional<Promise<bool>> waiter_;
};

}  // namespace pelko::bridge
