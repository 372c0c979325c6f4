/*
 * Starts and ends the one worker that runs the relay session, as the stored setting and the hold
 * flag say. Whatever starts or ends it takes switching_ first, while mutex_ is held just long
 * enough to copy or replace the task and its commands. Sleep and wake do not take switching_: they
 * reach a running worker through its commands.
 */
#include "remote/bridge/bridge.h"

#include "core/media/inbox/inbox.h"
#include "core/state/snapshot.h"

namespace pelko::bridge {
namespace {

using wire::RemoteState;
using wire::RemoteStatus;

constexpr auto sleep_patience = 850ms;
constexpr auto finish_patience = 2s;
/// As long as an action may wait for its turn before it is given up.
constexpr auto agent_action_patience = 15s;

void show_switched(RemoteStatus& status, bool on) {
    status.enabled = on;
    status.state = on ? RemoteState::Connecting : RemoteState::Off;
    status.error.reset();
    if (!on) status.needs_update = false;
}

}  // namespace

HostUpdateWatch::Value HostUpdateWatch::current() const {
    std::lock_guard lock(mutex_);
    return value_;
}

bool HostUpdateWatch::update(const std::function<void(Value&)>& change) {
    std::lock_guard lock(mutex_);
    const Value before = value_;
    change(value_);
    if (value_ == before) return false;
    // Sent under the lock, so subscribers get the values in the order in which they were set.
    changes_.send(value_);
    return true;
}

Bridge::Bridge(Core& core, device::RemoteConfig config, RelayTimings timings)
    : core(core),
      timings(timings),
      account(core, std::move(config), *this),
      uploads(inbox::inbox_in(core.config.data_home)) {}

void Bridge::start() {
    // Whether or not phones are on, since replies' attachments wait in the same folder.
    tasks.spawn_blocking("inbox clean-up", [this] { uploads.tidy(); });
    if (!account::remote_setting(core)) return;
    // Without any relay the account is not another relay's: the worker says what is missing.
    if (account.config.relay_url.empty() || !account_relay_mismatch(account)) {
        return follow_setting();
    }
    // Stored as well as shown, or a later follow_setting would start the worker after all.
    account::store_remote_setting(core, false);
    account.status.update([](RemoteStatus& status) {
        show_switched(status, false);
        account::clear_status_account(status);
    });
}

void Bridge::follow_setting() {
    const auto switching = switching_.acquire();
    if (account::remote_setting(core)) return start_worker();

    // The worker has ended before the status is reset, so it cannot write over the Off shown
    // below.
    end_worker();
    remote_app_state(core, std::nullopt);
    account.status.clear_fork_warning();
    account.status.update([](RemoteStatus& status) { show_switched(status, false); });
}

void Bridge::enable() {
    account::store_remote_setting(core, true);
    follow_setting();
}

void Bridge::stop() {
    const auto switching = switching_.acquire();
    end_worker();
}

void Bridge::finish() {
    const auto switching = switching_.acquire();
    if (account.status.snapshot().state == RemoteState::Connected) {
        const Worker worker = current_worker();
        // Closing the commands lets the worker end by itself. If it takes longer than two seconds,
        // end_worker cancels it.
        worker.commands.close();
        with_timeout(finish_patience, [&] { worker.task.join(); });
    }
    end_worker();
}

void Bridge::await_agent_actions() {
    (void)agent_actions.wait_until_idle(agent_action_patience);
}

void Bridge::on_will_sleep() {
    asleep = true;
    Pause pause;
    // Taken before the pause is moved into the channel, since the promise goes with it.
    auto paused = pause.done.future();
    const Worker worker = current_worker();
    if (worker.task.is_running() && worker.commands.send(std::move(pause))) {
        with_timeout(sleep_patience, [&] { paused.wait(); });
    }
}

void Bridge::on_did_wake() {
    asleep = false;
    const Worker worker = current_worker();
    if (worker.task.is_running()) worker.commands.send(Resume{});
}

void Bridge::resume() {
    // Cleared before start_worker runs, which would otherwise return early. The rest is a task so
    // that the caller need not wait for switching_.
    held_ = false;
    tasks.spawn("resume remote access", [this] {
        const auto switching = switching_.acquire();
        if (account::remote_setting(core)) start_worker();
    });
}

Bridge::Worker Bridge::current_worker() const {
    std::lock_guard lock(mutex_);
    return worker_;
}

void Bridge::start_worker() {
    if (is_running()) return;
    account.status.update([](RemoteStatus& status) { show_switched(status, true); });
    // While held, the status already says Connecting though nothing runs.
    if (held_) return;

    std::lock_guard lock(mutex_);
    // A fresh channel each time, because finish closes the old one for good.
    worker_.commands = {};
    worker_.task = tasks.spawn("relay session", [this, commands = worker_.commands] {
        run_relay_session(*this, commands);
    });
}

void Bridge::end_worker() {
    // Joins on a copy, without mutex_, so that others can still ask for the current worker. The
    // uploads go only once the session can no longer use them.
    const Task task = current_worker().task;
    task.cancel();
    task.join();
    uploads.clear();
}

}  // namespace pelko::bridge
