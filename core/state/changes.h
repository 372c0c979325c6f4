#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "core/records/card.h"
#include "core/store/ids.h"

namespace pelko::inline state {

/// The snapshot differs from the one before; `newest_snapshot` gives it.
struct StateChanged {};
/// A card that the user may want to be notified of.
struct NewCard {
    std::shared_ptr<const Card> card;
};
struct MachineInfoChanged {};
struct RoutinesChanged {};
struct ThreadChanged {
    std::string chat_id;
};
/// The subscriber fell behind, and its oldest changes were dropped.
struct ChangesMissed {};

using CoreChange = std::variant<StateChanged, NewCard, MachineInfoChanged, RoutinesChanged,
                                ThreadChanged, ChangesMissed>;

/// One listener's share of the changes. Dropping it ends the subscription.
class ChangeSubscription {
public:
    /// Waits for the next change. Nothing once the core has shut down.
    std::optional<CoreChange> receive();

private:
    friend class ChangeFeed;

    struct Inbox {
        std::mutex mutex;
        Condition changed;
        std::deque<CoreChange> unread;
        bool missed = false;
        bool closed = false;
    };

    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

/// Tells the windows and the relay bridge what happens in the core. Sending never waits, so it may
/// be done under the core lock.
class ChangeFeed {
public:
    static constexpr size_t unread_limit = 256;
    static constexpr Duration thread_interval = 500ms;

    /// The subscription gets every change that is sent from now on. See `subscribe_core_changes`.
    ChangeSubscription subscribe();
    bool has_subscribers() const;

    void send(const CoreChange& change);
    /// Sends the first change of a chat at once, and those that follow it within `thread_interval`
    /// as one at the end of that time.
    void send_thread_changed(std::string_view chat_id);

    /// Ends every subscription, after the changes that it has not read yet.
    void close();

private:
    struct Throttle {
        Instant last_sent;
        bool pending = false;
    };

    void deliver(const CoreChange& change);
    void send_delayed(const std::string& chat_id, Instant due);
    void forget_quiet_threads(Instant now);

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<ChangeSubscription::Inbox>> inboxes_;
    ById<Throttle> throttles_;
    bool closed_ = false;
    TaskGroup timers_;
};

}  // namespace pelko::inline state
