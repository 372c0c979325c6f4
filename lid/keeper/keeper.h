#pragma once

#include <optional>
#include <string_view>

#include "base/json/value.h"
#include "lid/keeper/session.h"

namespace pelko::lid {

/// One connection to the daemon.
struct Client {
    uint64_t id = 0;
    uid_t user = 0;
};

/// Holds the lease, and keeps the machine awake during its sessions. Every way out of a session,
/// a crash included, leads back to normal sleep. For one thread.
class Keeper {
public:
    /// Restores normal sleep if the marker says that an earlier run did not.
    Keeper(platform::LidPower& power, Path marker);

    /// Takes a message {"hours": …}, which renews the lease for 30 seconds, and gives the phase.
    std::string_view renew(Client client, const json::Value& message);
    void disconnect(Client client);

    /// To be called every second.
    void tick();

    /// Nothing would be left undone if the daemon ended now.
    bool is_idle() const { return !owner_ && !session_.active && !recovering_; }
    /// Before the daemon ends. False when normal sleep could not be restored.
    bool wind_down();

private:
    std::optional<std::string_view> refusal_of(Client client);
    std::string_view phase();
    bool acquire();
    void restore();

    platform::LidPower& power_;
    const Path marker_;

    std::optional<uint64_t> owner_;
    uid_t user_ = 0;
    int64_t hours_ = 0;
    Instant expires_;
    Session session_;
    /// Reported in place of the ordinary phase.
    std::optional<std::string_view> issue_;
    bool recovering_ = false;
};

}  // namespace pelko::lid
