#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/local_socket.h"

/// Keeping a laptop awake with its lid closed: the machine as the privileged daemon sees it, and
/// the daemon as the application sees it.
namespace pelko::platform {

/// The time limits of a session; 0 is none.
constexpr bool valid_hours(int64_t hours) {
    return hours == 0 || hours == 1 || hours == 2 || hours == 4 || hours == 8;
}

enum class ConsoleState { Unknown, Unlocked, Locked };

struct Conditions {
    bool on_power = false;
    bool cool = false;
    bool clamshell_known = false;
    bool lid_closed = false;
    /// Closing the lid would not put the machine to sleep anyway, as when it is docked.
    bool lid_no_sleep = false;
    ConsoleState console = ConsoleState::Unknown;
};

/// Every call blocks, for a few seconds at most.
class LidPower {
public:
    virtual ~LidPower() = default;

    /// The console is unknown unless `user` is the one at it; for user 0 anybody's counts.
    virtual Conditions read_conditions(uid_t user) = 0;
    /// The users whose sessions are the active ones at the seats, locked or not; nothing when the
    /// seats cannot be read. Unlike the other calls, any thread may make it.
    virtual std::optional<std::vector<uid_t>> console_users() = 0;

    /// Whether we or anybody else keep a closed lid from sleeping; nothing when that is unreadable.
    virtual std::optional<bool> is_sleep_disabled() = 0;
    /// These say whether they took effect.
    virtual bool set_sleep_disabled(bool disabled) = 0;
    virtual bool sleep_now() = 0;
    virtual void sleep_display_now() = 0;
};

std::unique_ptr<LidPower> system_lid_power();

/// The file that exists while the daemon has sleep disabled.
Path lid_marker_path();

/// The daemon's socket, which any user may connect to: handed over by the system, or made now.
Result<LocalListener> listen_as_lid_service();

/// The daemon's first line on a connection, once it has seen which program made it. A line sent
/// before it is not heard: it might have been sent before that program ran.
constexpr std::string_view lid_greeting = R"({"listening":true})";
/// In place of the greeting, to a user who is at no seat of this computer, right before the daemon
/// closes the connection.
constexpr std::string_view lid_refusal = R"({"phase":"unlock"})";

enum class LidServiceStatus { Unsupported, NotInstalled, NotRegistered, RequiresApproval, Enabled };

/// Every call may wait.
class LidService {
public:
    virtual ~LidService() = default;

    virtual bool has_lid() = 0;
    virtual bool is_on_power() = 0;

    virtual LidServiceStatus status() = 0;
    /// Has the system start the daemon on demand. It may ask the user for a password.
    virtual Result<void> register_daemon() = 0;
    /// Shows where the user approves the daemon, on a system that has such a place.
    virtual void open_approval() = 0;

    /// Fails unless the other end is privileged; with EACCES when the daemon serves only the users
    /// at the seats, and this one is at none.
    virtual Result<Stream> connect() = 0;
};

std::unique_ptr<LidService> system_lid_service();

}  // namespace pelko::platform
