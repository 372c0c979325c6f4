#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/channel.h"

namespace pelko {

/// Gives every subscriber a copy of each value. Sending never waits: a subscriber that falls too
/// far behind loses what it has not read, and is told so.
template <class T>
class Broadcast {
    struct Inbox {
        std::mutex mutex;
        Condition changed;
        std::deque<T> unread;
        bool missed = false;
    };

public:
    /// Dropping it ends the subscription.
    class Subscription {
    public:
        /// Waits for the next value. Nothing in place of all those that were missed up to now.
        std::optional<T> receive() {
            std::unique_lock lock(inbox_->mutex);
            inbox_->changed.wait(lock, [&] { return inbox_->missed || !inbox_->unread.empty(); });
            if (std::exchange(inbox_->missed, false)) return std::nullopt;
            std::optional<T> value(std::move(inbox_->unread.front()));
            inbox_->unread.pop_front();
            return value;
        }

    private:
        friend class Broadcast;
        std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    };

    explicit Broadcast(size_t unread_limit) : unread_limit_(unread_limit) {}

    Subscription subscribe() {
        Subscription subscription;
        std::lock_guard lock(mutex_);
        inboxes_.push_back(subscription.inbox_);
        return subscription;
    }

    void send(const T& value) {
        std::lock_guard lock(mutex_);
        std::erase_if(inboxes_, [](const auto& inbox) { return inbox.expired(); });
        for (const auto& subscriber : inboxes_) {
            if (const auto inbox = subscriber.lock()) deliver(*inbox, value);
        }
    }

private:
    void deliver(Inbox& inbox, const T& value) const {
        std::lock_guard lock(inbox.mutex);
        if (inbox.missed || inbox.unread.size() == unread_limit_) {
            inbox.missed = true;
            inbox.unread.clear();
        } else {
            inbox.unread.push_back(value);
        }
        inbox.changed.notify_all();
    }

    const size_t unread_limit_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Inbox>> inboxes_;
};

}  // namespace pelko
