/*
 * Runs queued jobs on detached threads. `submit` queues a job and wakes one worker, and each
 * worker loops in `work`, running jobs with the mutex released. While workers sit in a `Waiting`,
 * spare threads may join beyond the usual 16, up to 128, and they stay afterwards.
 */
#include "base/worker_pool.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace pelko::detail {
namespace {

constexpr size_t working_threads = 16;
constexpr size_t most_threads = 128;

thread_local bool is_worker = false;

}  // namespace

void start_service_thread(const char* name, Job body) {
    sigset_t all, before;
    sigfillset(&all);
    // A thread inherits its creator's mask, so the signals are blocked before it exists.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
}

WorkerPool& WorkerPool::instance() {
    static auto* pool = new WorkerPool;  // Never destroyed: its threads outlive `main`.
    return *pool;
}

WorkerPool::WorkerPool() {
    std::lock_guard lock(mutex_);
    while (workers_ < working_threads) add_worker();
}

void WorkerPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        add_spare_if_needed();
    }
    has_jobs_.notify_one();
}

void WorkerPool::add_worker() {
    ++workers_;
    // Counted before the thread runs, so that the next `submit` doesn't start another for the same
    // job.
    ++idle_;
    start_service_thread("pelko-worker", [this] { work(); });
}

void WorkerPool::add_spare_if_needed() {
    // With 16 workers, one of them waiting, and a job that no idle worker can take, 15 < 16 allows
    // a 17th.
    if (jobs_.size() > idle_ && workers_ - waiting_ < working_threads && workers_ < most_threads) {
        add_worker();
    }
}

void WorkerPool::work() {
    is_worker = true;
    std::unique_lock lock(mutex_);
    while (true) {
        has_jobs_.wait(lock, [&] { return !jobs_.empty(); });
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
        lock.unlock();
        // The job and its captures are destroyed here, before the lock is taken again.
        std::exchange(job, nullptr)();
        lock.lock();
        ++idle_;
    }
}

WorkerPool::Waiting::Waiting() {
    if (!is_worker) return;
    auto& pool = instance();
    std::lock_guard lock(pool.mutex_);
    ++pool.waiting_;
    pool.add_spare_if_needed();
}

WorkerPool::Waiting::~Waiting() {
    if (!is_worker) return;
    auto& pool = instance();
    std::lock_guard lock(pool.mutex_);
    --pool.waiting_;
}

}  // namespace pelko::detail
