#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/runtime.h"

namespace pelko::detail {

/// Starts a thread that lasts as long as the process and takes none of its signals.
void start_service_thread(const char* name, Job body);

/// The threads behind `run_blocking`.
class WorkerPool {
public:
    static WorkerPool& instance();

    void submit(Job job);

    /// Marks a worker as waiting rather than working. What it waits for may need a worker itself,
    /// so the pool lets a spare one take its place. On any other thread this does nothing.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
    };

private:
    WorkerPool();
    void add_worker();
    void add_spare_if_needed();
    void work();

    std::mutex mutex_;
    std::condition_variable has_jobs_;
    std::deque<Job> jobs_;
    size_t workers_ = 0;
    size_t idle_ = 0;
    size_t waiting_ = 0;
};

}  // namespace pelko::detail
