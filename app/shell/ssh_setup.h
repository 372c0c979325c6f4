#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/json/value.h"
#include "base/paths.h"
#include "base/result.h"
#include "base/runtime.h"
#include "remote/wire/remote_status.h"

namespace pelko::account {
class StatusBoard;
struct Approval;
}  // namespace pelko::account

namespace pelko::shell {

/// The account that a set-up brings the other computer into, as remote access stood when it began.
struct SetupAccount {
    std::string account_id;
    std::string account_fingerprint;
    std::string relay;
    std::string device_id;
    bool operator==(const SetupAccount&) const = default;
};

/// Fails with "Account changed or disconnected. Start again from Devices." unless remote access is
/// on, with an account, its words and this device.
Result<SetupAccount> setup_account_from_status(const wire::RemoteStatus& status);

/// A host name, perhaps after a user name and "@": no port, no brackets, nothing that `ssh` would
/// read as an option.
bool is_ssh_host(std::string_view text);

/// Sends one event, a JSON text, to the window that started the set-up. It must not wait.
using SetupEvents = std::function<void(std::string text)>;
/// Opens a sign-in page in the user's browser.
using OpenLink = std::function<Result<void>(const std::string& address)>;
/// Lets a computer into the account through the relay: `account::approve_pairing`.
using ApproveJoin = std::function<Result<wire::RemoteStatus>(const account::Approval& approval)>;

/// Sets up another computer of the user's over SSH: it logs in with `ssh`, runs the installer
/// there, relays the questions that the other computer asks to the window, and writes the answers
/// back. One set-up runs at a time. Any thread may call it; no call waits but `approve`, which asks
/// the relay.
class SshSetups {
public:
    /// `installer` is what the other computer runs; the build's own unless a test gives another.
    SshSetups(const account::StatusBoard& status, ApproveJoin approve_join, OpenLink open_link,
              Path ssh_program = "/usr/bin/ssh", std::optional<std::string> installer = {});
    /// Ends a set-up that runs, and waits for its worker.
    ~SshSetups();

    Result<void> start(std::string_view window, std::string_view host, std::string session,
                       std::string_view account_id, SetupEvents events);
    /// Answers the prompt `seq`, which must be the one open.
    Result<void> reply(std::string_view window, std::string_view session, uint32_t seq,
                       std::string_view value);
    Result<void> open_sign_in(std::string_view window, std::string_view session, uint32_t seq);
    /// Ends the set-up of that identifier, if it runs.
    Result<void> cancel(std::string_view window, std::string_view session);
    /// Lets the other computer into the account, once its join request is the open prompt.
    Result<wire::RemoteStatus> approve(std::string_view window, std::string_view session,
                                       uint32_t seq, std::string_view code,
                                       std::string_view fingerprint);

    /// Ends the set-up that runs: when the application quits or its main window is closed.
    void stop();

private:
    struct Session {
        std::string id;
        SetupAccount account;
        Channel<std::string> input;
        Channel<bool> cancel;
        json::Value prompt;
        uint32_t seq = 0;
        bool approved = false;
    };
    struct Shared {
        std::mutex mutex;
        std::optional<Session> session;
    };
    struct Worker;

    Result<SetupAccount> current_account() const;
    Result<Session*> open_session(std::string_view session, uint32_t seq,
                                  const SetupAccount& account);
    void run_worker(Worker& worker);
    Result<json::Object> drive(Worker& worker);
    void take_out(std::unique_lock<std::mutex>& lock);

    const account::StatusBoard& status_;
    const ApproveJoin approve_join_;
    const OpenLink open_link_;
    const Path ssh_program_;
    const std::optional<std::string> installer_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    TaskGroup tasks_;
};

}  // namespace pelko::shell
