#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/utility.h"
#include "core/state/core.h"
#include "remote/account/status_board.h"
#include "remote/device/config.h"
#include "remote/device/state.h"
#include "remote/relay/api.h"
#include "remote/wire/joining.h"

/// This computer's standing in its account of devices. The operations of this folder wait for the
/// disk and the relay, and any task may call them. They take their locks in this order: the join
/// lock, the device list's, the state file's, the status board's.
namespace pelko::account {

/// What a change of the account needs of the worker that keeps the relay session.
class WorkerControl {
public:
    virtual ~WorkerControl() = default;

    virtual bool is_running() const = 0;
    /// Lets no worker start until `resume`, which starts one if remote access is switched on.
    /// Neither waits.
    virtual void hold() = 0;
    virtual void resume() = 0;
    /// Returns once the worker has ended.
    virtual void stop() = 0;
    /// Has a connected worker fetch the device list again.
    virtual void request_device_refresh() = 0;
    /// Returns once the agent actions that other devices asked for have ended, or have had long
    /// enough, so that the account is not changed under them.
    virtual void await_agent_actions() = 0;
};

/// This computer's request to join an account. It does not outlive the process.
struct JoinState {
    struct Approval {
        std::string account_id;
        crypto::Head head;
    };

    /// Normalised.
    std::string code;
    /// None while the relay has to be asked.
    std::optional<wire::JoinPoll> decided;
    std::optional<Approval> approval;
};

struct Account {
    Account(Core& core, device::RemoteConfig config, WorkerControl& worker);

    Core& core;
    const device::RemoteConfig config;
    WorkerControl& worker;
    StatusBoard status;

    /// Held across relay calls by joining and leaving. It guards `join`.
    Semaphore join_lock;
    std::optional<JoinState> join;
    /// Keeps the device rows of the status in step with the state file.
    Semaphore device_list_lock;
};

/// What the settings say, whatever the worker does.
bool remote_setting(Core& core);
/// Switches the setting alone, and has it on disk before it returns.
void store_remote_setting(Core& core, bool enabled);
bool remote_is_on(const Account& account);

/// No worker starts for as long as the result lives.
[[nodiscard]] inline auto hold_worker(Account& account) {
    account.worker.hold();
    return Finally([&account] { account.worker.resume(); });
}

/// The state file; a blank state when there is no folder for one yet.
Result<device::State> read_account_state(const Account& account);

/// Whether the state names an account at the configured relay, and whether it names that one.
bool is_usable_account(const Account& account, const device::State& state);
bool is_same_account(const Account& account, const device::State& state, std::string_view id);

/// Whether there is a saved account that belongs to another relay. False when that cannot be read.
bool account_relay_mismatch(const Account& account);

/// What `relay_access` says while remote access is off.
inline constexpr std::string_view remote_off_text = "Remote sync is off. Turn it on first.";

/// All that a signed request needs, or what to tell the user. It does not ask the relay.
Result<relay::Member> relay_access(const Account& account);

/// Takes this computer's name off its chats and cards, and shows that it was removed.
void show_revoked(Account& account);

}  // namespace pelko::account
