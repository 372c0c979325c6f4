/*
 * Settles this device's identity, then runs a worker that keeps a relay connection open until it
 * is revoked, the core closes or the commands end. The worker's own task reads commands while a
 * linked task connects, serves and reconnects. Both use the same connection, attempt count and
 * revoked flag, so the command side touches the connection only once the link task has stopped. A
 * pause is acknowledged after the connection has been closed.
 */
#include "remote/bridge/worker.h"

#include "core/state/snapshot.h"
#include "remote/account/founding.h"
#include "remote/bridge/event_loop.h"
#include "remote/device/key_store.h"

namespace pelko::bridge {
namespace {

using wire::RemoteState;
using wire::RemoteStatus;

constexpr auto silent_close_patience = 500ms;

Result<relay::Member> establish_identity(account::Account& account) {
    const device::RemoteConfig& config = account.config;
    const std::string relay_url = TRY(device::require_relay_url(config));
    // This has to come before keys are asked for below, so that an account which does not match
    // the relay gives up its old keys first.
    if (account_relay_mismatch(account)) {
        TRY(device::delete_device_keys(config));
        account.status.update(account::clear_status_account);
    }
    const crypto::DeviceKeys keys = TRY(device::create_device_keys(config));
    TRY(device::prepare_remote_folder(config.state_folder));

    const std::string device_id = device_id_of(keys);
    remote_app_state(account.core, Machine{device_id, keys.name});
    // Published before the account is ensured, so the status names the device even if that step
    // fails.
    account.status.update([&](RemoteStatus& status) { status.device_id = device_id; });

    const relay::RelayApi api = relay::relay_api_new(relay_url);
    const std::string account_id = TRY(ensure_account(account, api, keys));
    account.status.update([&](RemoteStatus& status) { account::show_account(status, account_id); });
    return relay::Member{api, keys, account_id};
}

/// One task obeys the commands, and while it is not paused a second one keeps the connection.
class Worker {
public:
    Worker(Bridge& bridge, relay::Member member, WorkerCommands commands)
        : bridge_(bridge), member_(std::move(member)), commands_(std::move(commands)) {
        // If the state cannot be read, the worker still starts, with the notice book's cards as
        // they are by default.
        const auto state = device::read_state_locked(bridge.account.config.state_folder);
        if (state) notices_.cards = state->pushed_cards;
    }

    void run() {
        if (bridge_.asleep) wait_out_pause();
        while (auto pause = stay_connected_until_paused()) {
            bridge_.account.status.set_state(RemoteState::Reconnecting);
            // The link task may be stopped with its connection still open, so it is closed here.
            // The promise is fulfilled afterwards, because whoever waits on it relies on the
            // connection being gone.
            if (connection_) ws_close_going_away(take_connection());
            pause->done.fulfil({});
            wait_out_pause();
        }
        if (revoked_) show_revoked(bridge_.account);
        if (connection_) ws_close_done(take_connection());
    }

private:
    /// Nothing when the worker is to end.
    std::optional<Pause> stay_connected_until_paused() {
        if (commands_.is_closed()) return std::nullopt;
        attempts_ = 0;
        TaskGroup link;
        // When the link ends by itself, closing the commands wakes the receive below, which then
        // yields nothing and lets `run` finish.
        link.spawn("relay link", [this] {
            keep_connected();
            commands_.close();
        });
        auto command = commands_.receive();
        for (; command && std::holds_alternative<Resume>(*command); command = commands_.receive()) {
            // Zeroed before the signal, so that a retry wait ends early and the next delay is
            // worked out from zero attempts.
            attempts_ = 0;
            woke_.raise();
        }
        // Waiting for the turn lets an event that is being handled finish before the link task is
        // stopped.
        const auto turn = await_end_of_event(turn_);
        link.stop();
        if (!command) return std::nullopt;
        return std::get<Pause>(*std::move(command));
    }

    /// The system may never say that it woke, as when the sleep was called off.
    void wait_out_pause() {
        // Further pauses are acknowledged at once, as there is no connection left to close. A
        // resume, a closed channel or the timeout ends the wait: with an idle limit of 30 s, that
        // is after 60 s.
        with_timeout(2 * bridge_.timings.idle_limit, [&] {
            auto command = commands_.receive();
            for (; command && std::holds_alternative<Pause>(*command);
                 command = commands_.receive()) {
                std::get<Pause>(*command).done.fulfil({});
            }
        });
        bridge_.asleep = false;
    }

    void keep_connected() {
        using enum SessionEnd::Cause;
        while (true) {
            const SessionEnd end = connect_and_serve();
            revoked_ = end.cause == Revoked;
            // The connection is left in place on these two ends, for `run` to close in the orderly
            // way.
            if (revoked_ || end.cause == CoreClosed) return;

            bridge_.account.status.update([&](RemoteStatus& status) {
                status.state = RemoteState::Reconnecting;
                if (end.error) status.error = end.error;
            });
            if (end.cause == Silence) close_in_background();
            // Empty already after a background close or a refused connection; otherwise the old
            // connection is dropped here without a closing exchange.
            if (connection_) take_connection();
            // Only a failed attempt to connect is followed by a delay. A connection that was made
            // and then lost is replaced at once.
            if (end.cause == NotAdmitted) {
                with_timeout(relay::reconnect_delay(attempts_), [&] { woke_.wait(); });
            }
        }
    }

    SessionEnd connect_and_serve() {
        auto connection = relay_connect(member_, relay::Delivery::Receive);
        if (!connection) return end_of(connection.error(), SessionEnd::Cause::NotAdmitted);
        connection_ = *std::move(connection);
        attempts_ = 0;
        // The session works on the connection held in `connection_`, so that member must not be
        // emptied until the event loop has returned.
        RelaySession session(bridge_, member_, *connection_, notices_, turn_);
        return run_event_loop(session);
    }

    void close_in_background() {
        closing_.spawn("relay close", [connection = take_connection()]() mutable {
            with_timeout(silent_close_patience, [&] { ws_close_done(std::move(connection)); });
        });
    }

    // Call this only while a connection is held. The member is left empty, so no connection is
    // closed twice.
    relay::RelayConnection take_connection() { return *std::exchange(connection_, std::nullopt); }

    Bridge& bridge_;
    const relay::Member member_;
    const WorkerCommands commands_;
    NoticeBook notices_;
    Semaphore turn_;

    std::optional<relay::RelayConnection> connection_;
    uint32_t attempts_ = 0;
    Signal woke_;
    bool revoked_ = false;
    TaskGroup closing_;
};

}  // namespace

void run_relay_session(Bridge& bridge, WorkerCommands commands) {
    auto member = establish_identity(bridge.account);
    if (!member) return bridge.account.status.set_state(RemoteState::Error, member.error().message);
    Worker(bridge, *std::move(member), std::move(commands)).run();
}

}  // namespace pelko::bridge
