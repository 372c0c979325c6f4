#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "remote/wire/remote_status.h"

namespace pelko::account {

using wire::RemoteState;
using wire::RemoteStatus;

/// How remote access stands. Any thread may use it, and no call waits.
class StatusBoard {
public:
    using Subscription = Broadcast<RemoteStatus>::Subscription;

    explicit StatusBoard(RemoteStatus status) : status_(std::move(status)) {}

    RemoteStatus snapshot() const;
    /// Every status from now on, in the order of the changes.
    Subscription subscribe() { return watch_.subscribe(); }

    /// Changes the status, publishes it and gives a copy. `change` must not use the board.
    RemoteStatus update(const std::function<void(RemoteStatus&)>& change);
    void set_state(RemoteState state, std::optional<std::string> error = {});

    /// A relay that was caught lying stays suspect: the warning is shown whenever there is no other
    /// error to show, until the user has done something about the account.
    void warn_of_fork(std::string warning);
    bool has_fork_warning() const;
    RemoteStatus clear_fork_warning();

private:
    static constexpr size_t unread_limit = 64;

    mutable std::mutex mutex_;
    RemoteStatus status_;
    std::optional<std::string> fork_warning_;
    Broadcast<RemoteStatus> watch_{unread_limit};
};

void show_account(RemoteStatus& status, const std::string& account_id);
/// Takes the account, this device's id and the device list out of the status.
void clear_status_account(RemoteStatus& status);

/// Whether remote access is on, for a computer that is still on an account with a phone.
bool has_paired_phone(const RemoteStatus& status);

}  // namespace pelko::account
