/*
 * Hands each change to the inbox of every live subscriber, where `receive` waits for it. The feed
 * holds its inboxes weakly, so a dropped subscription ends without a call. Locks are taken in one
 * order, the feed's and then an inbox's, while a reader takes its inbox's alone. Changes of a chat
 * also pass a throttle, which sends late ones from a timer.
 */
#include "core/state/changes.h"

#include <algorithm>

namespace pelko::inline state {

std::optional<CoreChange> ChangeSubscription::receive() {
    Inbox& inbox = *inbox_;
    std::unique_lock lock(inbox.mutex);
    inbox.changed.wait(lock, [&] { return inbox.closed || !inbox.unread.empty(); });
    // A gap is reported before the changes that survived it. After closing, the unread changes
    // still come out, and only then nothing.
    if (std::exchange(inbox.missed, false)) return ChangesMissed{};
    if (inbox.unread.empty()) return std::nullopt;
    CoreChange change = std::move(inbox.unread.front());
    inbox.unread.pop_front();
    return change;
}

ChangeSubscription ChangeFeed::subscribe() {
    ChangeSubscription subscription;
    std::lock_guard lock(mutex_);
    // One who subscribes after the close gets a closed inbox, so `receive` returns at once instead
    // of waiting for ever.
    subscription.inbox_->closed = closed_;
    std::erase_if(inboxes_, [](const auto& inbox) { return inbox.expired(); });
    if (!closed_) inboxes_.push_back(subscription.inbox_);
    return subscription;
}

bool ChangeFeed::has_subscribers() const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(inboxes_, [](const auto& inbox) { return !inbox.expired(); });
}

void ChangeFeed::send(const CoreChange& change) {
    std::lock_guard lock(mutex_);
    deliver(change);
}

// The caller holds `mutex_`.
void ChangeFeed::deliver(const CoreChange& change) {
    for (const auto& subscriber : inboxes_) {
        const auto inbox = subscriber.lock();
        if (!inbox) continue;
        std::lock_guard lock(inbox->mutex);
        // Change 257 pushes out the oldest, so a slow reader costs bounded memory and never holds
        // up the sender.
        if (inbox->unread.size() == unread_limit) {
            inbox->unread.pop_front();
            inbox->missed = true;
        }
        inbox->unread.push_back(change);
        inbox->changed.notify_all();
    }
}

// With changes at 0, 100 and 300 ms, the first goes out at once, the second starts a timer for 500
// ms, and the third is covered by it. A change at 600 ms then waits until 1000 ms, as the delayed
// one counts as the last sent.
void ChangeFeed::send_thread_changed(std::string_view chat_id) {
    const Instant now = steady_now();
    std::lock_guard lock(mutex_);
    if (closed_) return;
    forget_quiet_threads(now);

    auto [entry, is_first] = throttles_.try_emplace(std::string(chat_id));
    auto& [id, throttle] = *entry;
    if (throttle.pending) return;
    if (const Instant due = throttle.last_sent + thread_interval; !is_first && now < due) {
        throttle.pending = true;
        // The timer gets its own copy of the id, as it outlives this call and the lock.
        timers_.spawn("thread change", [this, id = id, due] { send_delayed(id, due); });
        return;
    }
    throttle.last_sent = now;
    deliver(ThreadChanged{id});
}

void ChangeFeed::send_delayed(const std::string& chat_id, Instant due) {
    sleep_until(due);
    std::lock_guard lock(mutex_);
    // Replacing the entry also clears `pending`, so the next change can start a timer again.
    throttles_[chat_id] = {.last_sent = steady_now()};
    deliver(ThreadChanged{chat_id});
}

void ChangeFeed::forget_quiet_threads(Instant now) {
    // A chat that has sent nothing within its interval sends its next change at once, as one that
    // was never seen does, so it need not be remembered. Chats come and go, and this keeps only
    // those of the last moment. Sweeping only past this size keeps a burst cheap.
    constexpr size_t swept_above = 256;
    if (throttles_.size() <= swept_above) return;
    std::erase_if(throttles_, [&](const auto& entry) {
        // A pending entry stays, or the chat's next change would go out beside the timer's.
        return !entry.second.pending && now - entry.second.last_sent >= thread_interval;
    });
}

void ChangeFeed::close() {
    timers_.cancel();
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& subscriber : std::exchange(inboxes_, {})) {
        const auto inbox = subscriber.lock();
        if (!inbox) continue;
        std::lock_guard inbox_lock(inbox->mutex);
        inbox->closed = true;
        inbox->changed.notify_all();
    }
}

}  // namespace pelko::inline state
