#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/runtime.h"

/// How tasks and threads wait for each other. Sending never waits, so it may be done from anywhere,
/// also under a lock or in a destructor.
namespace pelko {

namespace detail {
class Sleeper;
}

/// A condition variable that tasks can wait on too.
class Condition {
public:
    /// Waits, with the lock released meanwhile, until `ready()` holds.
    template <class Predicate>
    void wait(std::unique_lock<std::mutex>& lock, Predicate ready) {
        while (!ready()) wait_once(lock);
    }

    /// The caller holds the mutex.
    void notify_all();

private:
    void wait_once(std::unique_lock<std::mutex>& lock);
    std::vector<std::shared_ptr<detail::Sleeper>> sleepers_;
};

/// An unbounded queue. Copies are handles to the same queue.
template <class T>
class Channel {
public:
    /// False when the channel is closed.
    bool send(T value) const {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) return false;
        shared_->queue.push_back(std::move(value));
        shared_->changed.notify_all();
        return true;
    }

    /// Waits for the next value. Nothing once the channel is closed and empty.
    std::optional<T> receive() const {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return shared_->closed || !shared_->queue.empty(); });
        return pop();
    }

    std::optional<T> try_receive() const {
        std::lock_guard lock(shared_->mutex);
        return pop();
    }

    /// Refuses further values; those already sent can still be received.
    void close() const {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->changed.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->closed;
    }

    size_t size() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->queue.size();
    }

    /// Whether both are handles to one queue.
    bool operator==(const Channel&) const = default;

private:
    struct Shared {
        std::mutex mutex;
        Condition changed;
        std::deque<T> queue;
        bool closed = false;
    };

    std::optional<T> pop() const {
        if (shared_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return value;
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

/// The receiving end of one answer. Dropping it tells the `Promise` that nobody listens.
template <class T>
class Future {
public:
    explicit Future(Channel<T> channel) : channel_(std::move(channel)) {}
    Future(Future&& other) noexcept : channel_(std::exchange(other.channel_, std::nullopt)) {}
    Future& operator=(Future other) noexcept {
        channel_.swap(other.channel_);
        return *this;
    }
    ~Future() {
        if (channel_) channel_->close();
    }

    /// Waits for the answer. Nothing when the promise was dropped without one.
    std::optional<T> wait() { return channel_->receive(); }
    /// The answer if it has come, without waiting.
    std::optional<T> try_wait() { return channel_->try_receive(); }

private:
    std::optional<Channel<T>> channel_;
};

/// The giving end of one answer. Dropping it without one ends the `Future`'s wait.
template <class T>
class Promise {
public:
    Promise() = default;
    Promise(Promise&& other) noexcept : channel_(std::exchange(other.channel_, std::nullopt)) {}
    Promise& operator=(Promise other) noexcept {
        channel_.swap(other.channel_);
        return *this;
    }
    ~Promise() {
        if (channel_) channel_->close();
    }

    /// To be taken once.
    Future<T> future() const { return Future<T>(*channel_); }

    /// False when it was answered before or the future is gone.
    bool fulfil(T value) {
        if (!channel_ || !channel_->send(std::move(value))) return false;
        channel_->close();
        return true;
    }

    /// Whether `fulfil` would still reach somebody.
    bool is_awaited() const { return channel_ && !channel_->is_closed(); }

private:
    std::optional<Channel<T>> channel_{std::in_place};
};

/// A wake-up call for a loop: however often it is raised between two waits, it wakes the loop once.
class Signal {
public:
    void raise();
    void wait();

private:
    std::mutex mutex_;
    Condition changed_;
    bool raised_ = false;
};

/// Lets a limited number pass at a time. Unlike a mutex it may be held while waiting.
class Semaphore {
public:
    explicit Semaphore(size_t permits = 1) : free_(permits) {}

    struct Release {
        void operator()(Semaphore* semaphore) const;
    };
    using Permit = std::unique_ptr<Semaphore, Release>;

    [[nodiscard]] Permit acquire();
    /// Null when none is free.
    [[nodiscard]] Permit try_acquire();

private:
    std::mutex mutex_;
    Condition changed_;
    size_t free_;
};

}  // namespace pelko
