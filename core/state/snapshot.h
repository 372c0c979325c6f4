#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.h"
#include "core/records/app_state.h"
#include "core/state/changes.h"
#include "core/state/core.h"
#include "core/store/card_copies.h"

namespace pelko::inline state {

/// What the interface draws, and its JSON text.
struct Snapshot {
    AppState state;
    std::string json;
};

using SharedSnapshot = std::shared_ptr<const Snapshot>;

/// What this computer shows of the state. It copies every chat and card, so it is for those who
/// need all of them: a change does not have to build it.
AppState build_app_state(const Core& core, const CoreState& state);

/// A snapshot that shows every change made before the call, once what is to reach the disk before
/// anybody sees it is there. Call it without the lock.
SharedSnapshot current_snapshot(Core& core);

/// The snapshot that the last `StateChanged` announced, or a later one; never an earlier one than a
/// call before gave. Whoever hands snapshots on takes this at that moment, which keeps their order.
SharedSnapshot newest_snapshot(Core& core);

/// Every change from now on. `StateChanged` comes once the state differs from what it is at this
/// call, which `newest_snapshot` gives until then. Call it without the lock.
ChangeSubscription subscribe_core_changes(Core& core);

/// Names this computer on the chats and cards from now on, and gives the snapshot with the name.
SharedSnapshot remote_app_state(Core& core, const std::optional<Machine>& machine);

/// Builds one snapshot for a burst of changes, and only while somebody listens.
class SnapshotPublisher {
public:
    /// Under the core lock.
    void note_change();
    /// The task that follows the changes.
    void run(Core& core);

    /// A snapshot of the state as it is now, which nobody has seen yet.
    struct Taken {
        SharedSnapshot snapshot;
        std::uint64_t number = 0;  ///< Its place in commit order.
        /// The last change in it that is to reach the disk before anybody sees it (a card that an
        /// agent's event brought, an answer), while no write has been tried since.
        std::optional<std::uint64_t> unsaved_change;
    };
    Taken take(Core& core);
    /// Makes the snapshot the newest unless a later one is, and announces it if it differs from the
    /// one before. Gives the newest.
    SharedSnapshot offer(Core& core, Taken taken);
    SharedSnapshot newest() const;

private:
    Signal changed_;
    std::atomic<bool> outdated_ = false;
    /// How long the last snapshot held the core lock.
    std::atomic<Duration> last_hold_{};
    /// How long the last snapshot took from taking the lock to its text.
    std::atomic<Duration> last_build_{};
    // Under the core lock: numbers the snapshots in commit order, and keeps the cards they show.
    std::uint64_t taken_ = 0;
    CardCopies card_copies_{CardCopies::Of::Shown};

    mutable std::mutex mutex_;
    SharedSnapshot newest_;
    std::uint64_t newest_number_ = 0;
};

}  // namespace pelko::inline state
