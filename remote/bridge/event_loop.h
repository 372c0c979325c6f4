#pragma once

#include <optional>
#include <string>

#include "remote/bridge/session.h"

namespace pelko::bridge {

struct SessionEnd {
    enum class Cause {
        /// No session came about: the next attempt should wait a little.
        NotAdmitted,
        Lost,
        /// The relay said nothing for too long.
        Silence,
        Revoked,
        CoreClosed,
    };

    Cause cause = Cause::Lost;
    /// For the user; none where there is nothing new to say.
    std::optional<std::string> error;
};

SessionEnd end_of(const relay::RelaySocketError& error, SessionEnd::Cause unless_revoked);

/// Brings the device list and the phones up to date, shows the connection in the status, and serves
/// it until it ends.
SessionEnd run_event_loop(RelaySession& session);

/// Takes the turn, so that no event is cut short; null when the one in hand is stuck on the relay.
Semaphore::Permit await_end_of_event(Semaphore& turn);

}  // namespace pelko::bridge
