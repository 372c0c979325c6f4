#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.h"
#include "base/json/value.h"
#include "platform/lid.h"

namespace pelko::shell {

/// `Quit` ends the lease at once, leaving the user's choice as it is; a later command takes it up
/// again where the choice says so.
enum class LidAction { Status, Enable, Disable, Limit, Quit };

/// The application's side of keeping the computer awake: the user's choice, and the lease on the
/// daemon, which is renewed while the feature is on and ends with this object.
class LidClient {
public:
    /// Without a service, every command gives null.
    LidClient(std::unique_ptr<platform::LidService> service, Path preferences_file);

    /// Carries the action out and gives {"phase", "hours", "powered", "enabled"}, or null on a
    /// computer without a lid and for `Quit`. Any other action resumes a renewal that should be
    /// running, except one that was under way when `Quit` came. It may wait.
    json::Value lid_command(LidAction action, int64_t hours = 0);

private:
    std::string apply(LidAction action, int64_t hours);
    bool register_daemon();
    void load_preferences();
    void save_preferences();

    void quit();
    void start_renewal();
    void stop_renewal();
    bool is_renewing();
    void keep_renewing();
    Result<std::string> renew(Stream& connection);
    void set_phase(std::string phase);

    const std::unique_ptr<platform::LidService> service_;
    const Path preferences_file_;

    Semaphore turn_;  ///< Commands run one at a time; `Quit` does not wait for its turn.
    bool enabled_ = false;
    std::atomic<int64_t> hours_ = 0;
    uint64_t quits_seen_ = 0;  ///< By the command in hand.

    std::mutex renewal_mutex_;
    Task renewal_;
    uint64_t quits_ = 0;

    std::mutex mutex_;
    std::string phase_;

    TaskGroup tasks_;
};

}  // namespace pelko::shell
