/*
 * Jobs run one at a time in the order they came: run queues a job and starts a working task if
 * none is going, and that task drains the line until it finds it empty. The count in in_flight_
 * covers jobs waiting as well as the one running, so it reaches zero only after the last job has
 * ended.
 */
#include "remote/bridge/agent_requests.h"

#include "base/utility.h"

namespace pelko::bridge {

void AgentRequests::run(TaskGroup& tasks, Job job) {
    std::lock_guard lock(mutex_);
    ++in_flight_;
    line_.push_back(std::move(job));
    if (working_) return;
    working_ = true;
    tasks.spawn("agent requests", [this] { work_through_line(); });
}

void AgentRequests::work_through_line() {
    while (true) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (line_.empty()) {
                // Cleared under the same lock that saw the line empty, so a job added just after
                // starts a new task.
                working_ = false;
                return;
            }
            job = std::move(line_.front());
            line_.pop_front();
        }
        // Counts the job off however it leaves this round, an exception included.
        const Finally finished([this] { finish_one(); });
        job();
    }
}

void AgentRequests::finish_one() {
    std::optional<Promise<bool>> waiter;
    {
        std::lock_guard lock(mutex_);
        if (--in_flight_ == 0) waiter = std::exchange(waiter_, std::nullopt);
    }
    if (waiter) waiter->fulfil(true);
}

bool AgentRequests::wait_until_idle(Duration limit) {
    std::optional<Future<bool>> idle;
    {
        std::lock_guard lock(mutex_);
        if (in_flight_ == 0) return true;
        Promise<bool> waiter;
        idle.emplace(waiter.future());
        // Dropping the earlier waiter's promise ends its wait.
        waiter_ = std::move(waiter);
    }
    return with_timeout(limit, [&] { idle->wait(); });
}

size_t AgentRequests::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

}  // namespace pelko::bridge
