#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "remote/account/account.h"
#include "remote/bridge/agent_actions.h"
#include "remote/bridge/computers.h"
#include "remote/bridge/file_fetch.h"
#include "remote/bridge/link_fetch.h"
#include "remote/bridge/timings.h"
#include "remote/bridge/uploads.h"
#include "remote/bridge/worker.h"
#include "remote/wire/host_update.h"

/// Keeps this computer within reach of the account's other devices while remote access is on.
namespace pelko::bridge {

/// How this computer's own update is getting on, which the other devices are told.
class HostUpdateWatch {
public:
    using Value = std::optional<wire::HostUpdate>;

    Value current() const;
    /// Publishes the outcome of `change`; false when that made no difference.
    bool update(const std::function<void(Value&)>& change);
    Broadcast<Value>::Subscription subscribe() { return changes_.subscribe(); }

private:
    mutable std::mutex mutex_;
    Value value_;
    Broadcast<Value> changes_{1};
};

/// What outlives the worker's connections, one for each process. It has to go before its core does.
/// Any task may use it.
class Bridge final : private account::WorkerControl {
public:
    /// Starts nothing and touches no file.
    Bridge(Core& core, device::RemoteConfig config, RelayTimings timings = {});

    /// Follows the setting at start-up. A saved account of another relay switches it off instead.
    /// Either way, the inbox of files from phones loses what was left half done or has grown old.
    void start();
    /// Starts the worker unless it runs, or stops it, as the settings now say; the status shows it.
    void follow_setting();
    /// Switches the setting on, and follows it.
    void enable();

    /// Both leave the status as it is and return once the worker has ended. `finish` first gives a
    /// connected worker a moment to send what it has.
    void stop() override;
    void finish();

    /// Closes the connection in order before the computer sleeps, but waits only briefly for that.
    void on_will_sleep();
    void on_did_wake();

    void request_device_refresh() override { devices_changed.raise(); }
    void await_agent_actions() override;

    Core& core;
    const RelayTimings timings;
    account::Account account;
    HostUpdateWatch host_update;
    /// Files that phones are sending. They are given up when the worker ends.
    UploadStore uploads;
    FileFetches fetches;
    /// The pictures beside links on cards, with what fetching them may take at once.
    LinkPreviewShared link_previews;
    /// Held while a chat's preview is made for a device, which happens once at a time.
    std::atomic<bool> thread_preview_running = false;
    /// The id of another computer that says that its deck has changed.
    Broadcast<std::string> computer_changes{32};
    /// Commands for other computers, on their way into the relay session.
    ComputerRequests computer_requests;
    /// What phones and other computers asked of the agents here, while it is carried out. It
    /// outlives the connection that brought it.
    AgentActions agent_actions;

    /// A worker that starts while the computer goes to sleep starts paused.
    std::atomic<bool> asleep = false;
    Signal devices_changed;

private:
    struct Worker {
        Task task;
        WorkerCommands commands;
    };

    bool is_running() const override { return current_worker().task.is_running(); }
    void hold() override { held_ = true; }
    void resume() override;

    Worker current_worker() const;
    void start_worker();
    void end_worker();

    std::atomic<bool> held_ = false;
    /// Held while a worker is started or ended, so that two never run at once.
    Semaphore switching_;
    mutable std::mutex mutex_;
    Worker worker_;

public:
    /// Work that may outlast a connection. Last, so that it ends before all that it uses.
    TaskGroup tasks;
};

}  // namespace pelko::bridge
