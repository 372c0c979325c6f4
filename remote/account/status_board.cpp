/*
 * Keeps one status behind a mutex and sends each change out before letting go of it, which is what
 * keeps subscribers in step. The setters go through update, so none can skip the publishing or the
 * held warning.
 */
#include "remote/account/status_board.h"

#include "base/utility.h"
#include "remote/crypto/identity.h"

namespace pelko::account {

RemoteStatus StatusBoard::snapshot() const {
    std::lock_guard lock(mutex_);
    return status_;
}

RemoteStatus StatusBoard::update(const std::function<void(RemoteStatus&)>& change) {
    std::lock_guard lock(mutex_);
    // It runs under the mutex, which is not recursive, so using the board from inside would lock
    // it up.
    change(status_);
    if (!status_.error) status_.error = fork_warning_;
    watch_.send(status_);
    return status_;
}

void StatusBoard::set_state(RemoteState state, std::optional<std::string> error) {
    update([&](RemoteStatus& status) {
        status.state = state;
        // Leaving the error out erases the last one, which gives a held warning its place back.
        status.error = std::move(error);
    });
}

void StatusBoard::warn_of_fork(std::string warning) {
    update([&](RemoteStatus& status) { status.error = fork_warning_ = std::move(warning); });
}

bool StatusBoard::has_fork_warning() const {
    std::lock_guard lock(mutex_);
    return fork_warning_.has_value();
}

RemoteStatus StatusBoard::clear_fork_warning() {
    if (!has_fork_warning()) return snapshot();
    return update([&](RemoteStatus& status) {
        // The warning is dropped and, if it is the error on show, that goes too. A different error
        // stays.
        if (status.error == std::exchange(fork_warning_, std::nullopt)) status.error.reset();
    });
}

void show_account(RemoteStatus& status, const std::string& account_id) {
    status.account_id = account_id;
    status.account_fingerprint = crypto::account_words(account_id);
}

void clear_status_account(RemoteStatus& status) {
    status.account_id.reset();
    status.account_fingerprint.reset();
    status.device_id.reset();
    status.devices.clear();
}

bool has_paired_phone(const RemoteStatus& status) {
    return status.enabled && status.state != RemoteState::Off &&
           status.state != RemoteState::Revoked &&
           contains(status.devices, wire::DeviceKind::Phone, &wire::RemoteDevice::kind);
}

}  // namespace pelko::account
