#pragma once

#include <optional>
#include <string>

#include "base/channel.h"
#include "base/result.h"
#include "remote/bridge/deck_changes.h"

/// Keeps the phones' copies of the deck current.
namespace pelko::bridge {

struct RelaySession;

/// A time that can be brought forward or called off while a task waits for it. For tasks only.
class Deadline {
public:
    void set_no_later_than(Instant time);
    void clear() { time_.reset(); }
    /// Waits until a time is set and has come, and clears it.
    void wait();

private:
    std::optional<Instant> time_;
    Signal moved_;
};

struct DeckPush {
    /// What the phones have. None when that is not known, so that the next push is a snapshot.
    std::optional<Deck> pushed;
    /// The members that lack some of it.
    IdSet behind;
    /// When to push although nothing urgent has changed.
    Deadline flush;
};

enum class Urgency {
    Now,
    /// Changes that nobody is waiting for may be put off until `DeckPush::flush`.
    MayWait,
};

/// Sends what has changed since the last push: as deltas where they can say it, else as a snapshot.
/// A push that fails is made up for by the next.
Result<void> push_deck(RelaySession& session, Urgency urgency);

/// Has a new member greeted and, if it is a phone, sent the whole deck.
void welcome_member(RelaySession& session, std::string device_id);

}  // namespace pelko::bridge
