#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "core/service/service.h"
#include "remote/bridge/timings.h"

namespace pelko::bridge {
class Bridge;
}

namespace pelko::commands {

/// Sends an event with its JSON payload to every window. It must not wait.
using EmitEvent = std::function<void(std::string_view event, std::string_view payload)>;

/// All of the desktop application but its windows: the running core, the bridge to other devices,
/// the commands and the events.
class Backend {
public:
    /// Blocks while the core starts; ends early where a stop is asked (`core_start_app`).
    static Result<std::unique_ptr<Backend>> start(CoreConfig config, Descriptor account_lock,
                                                  EmitEvent emit,
                                                  bridge::RelayTimings relay_timings = {},
                                                  const StopAsked& stop_asked = {});
    /// Refuses the calls that are under way, and shuts down in order.
    ~Backend();
    /// The same, ahead of time. False when the last save failed, which it has logged.
    bool shut_down();
    /// The sentence that tells of a last save that failed.
    std::string unsaved_text() const;

    Core& core() const { return running_->core(); }
    bridge::Bridge& bridge() const { return *bridge_; }
    /// A shell adds the commands that concern its windows before it passes on the first call.
    Dispatcher& commands() { return commands_; }
    /// Waits until the computer has woken from sleep. For one caller.
    void wait_for_waking() { woke_.wait(); }

private:
    Backend(std::unique_ptr<service::RunningCore> running, EmitEvent emit,
            bridge::RelayTimings relay_timings);

    void start_remote_access();

    std::unique_ptr<service::RunningCore> running_;
    std::unique_ptr<bridge::Bridge> bridge_;
    EmitEvent emit_;
    Dispatcher commands_;
    Signal woke_;
    TaskGroup forwarders_;
    bool told_unsaved_ = false;
};

}  // namespace pelko::commands
