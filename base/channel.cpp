/*
 * Parks waiters on a list of sleepers that each condition keeps, and builds the signal and the
 * semaphore on top of it. The list has no lock of its own: the caller's mutex guards it, so a
 * waiter joins it and a notifier empties it with that mutex held.
 */
#include "base/channel.h"

#include "base/sleeper.h"
#include "base/utility.h"

namespace pelko {

void Condition::wait_once(std::unique_lock<std::mutex>& lock) {
    const auto sleeper = sleepers_.emplace_back(std::make_shared<detail::Sleeper>());
    lock.unlock();
    // Runs when the sleep ends by an exception too: the caller gets its lock back, and no stale
    // sleeper stays listed.
    const Finally relock([&] {
        lock.lock();
        std::erase(sleepers_, sleeper);
    });
    sleeper->sleep();
}

void Condition::notify_all() {
    for (const auto& sleeper : sleepers_) sleeper->wake();
    sleepers_.clear();
}

void Signal::raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
}

void Signal::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return raised_; });
    raised_ = false;
}

Semaphore::Permit Semaphore::acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return free_ > 0; });
    --free_;
    return Permit(this);
}

Semaphore::Permit Semaphore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return nullptr;
    --free_;
    return Permit(this);
}

void Semaphore::Release::operator()(Semaphore* semaphore) const {
    std::lock_guard lock(semaphore->mutex_);
    ++semaphore->free_;
    semaphore->changed_.notify_all();
}

}  // namespace pelko
