/*
 * Joins the running core, the bridge and the command dispatcher, and pushes events to the windows.
 * The constructor registers the command families, then starts loops that wait on subscriptions to
 * core, remote status and computer changes and pass them to emit_. State events go through the
 * dispatcher's with_newest_state, so that they keep their order with replies that carry a state.
 * Shutting down follows a fixed sequence and reports whether the last save succeeded.
 */
#include "app/commands/backend.h"

#include "app/commands/families.h"
#include "base/log.h"
#include "core/state/changes.h"
#include "platform/power.h"
#include "remote/bridge/bridge.h"

namespace pelko::commands {
namespace {

void forward_core_events(Core& core, Dispatcher& commands, ChangeSubscription changes,
                         const EmitEvent& emit) {
    // The snapshot last sent as an event; it starts empty, so the first state change is not taken
    // for one already shown.
    SharedSnapshot shown;
    // An empty result from receive() ends the loop.
    while (const auto change = changes.receive()) {
        if (const auto* thread = std::get_if<ThreadChanged>(&*change)) {
            emit("thread_changed", json::quoted(thread->chat_id));
        } else if (std::holds_alternative<MachineInfoChanged>(*change)) {
            emit("machine_info_changed", "null");
        } else if (std::holds_alternative<StateChanged>(*change) ||
                   std::holds_alternative<ChangesMissed>(*change)) {
            // The state of a large deck is megabytes: its copies for the windows are made on a
            // worker, not on the thread that serves the agents' hooks, and in turn with the
            // replies that carry a state.
            if (newest_snapshot(core) == shown) continue;
            // Several changes can end in one event: if three are reported while the newest
            // snapshot already holds them all, the first sends it and the other two find it shown.
            run_blocking([&] {
                commands.with_newest_state([&](const SharedSnapshot& newest) {
                    // The exchange records the newest snapshot and hands back the one before, so
                    // the old is compared with the new.
                    if (std::exchange(shown, newest) != newest) emit("state_changed", newest->json);
                });
            });
        }
    }
}

}  // namespace

Result<std::unique_ptr<Backend>> Backend::start(CoreConfig config, Descriptor account_lock,
                                                EmitEvent emit, bridge::RelayTimings relay_timings,
                                                const StopAsked& stop_asked) {
    // A failure or an early stop is returned here, before a Backend exists; the constructor
    // therefore receives a running core.
    auto running =
        TRY(service::core_start_app(std::move(config), std::move(account_lock), stop_asked));
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<Backend>(
        new Backend(std::move(running), std::move(emit), relay_timings));
}

// Members are initialised in the order of their declaration: running_ must come first, because
// core() reads it for both bridge_ and commands_.
Backend::Backend(std::unique_ptr<service::RunningCore> running, EmitEvent emit,
                 bridge::RelayTimings relay_timings)
    : running_(std::move(running)),
      bridge_(std::make_unique<bridge::Bridge>(
          core(), device::remote_config_for(core().config.data_home), relay_timings)),
      emit_(std::move(emit)),
      commands_(core()) {
    add_state_commands(commands_, core(), bridge());
    add_deck_commands(commands_, core());
    add_chat_commands(commands_, core());
    add_chat_action_commands(commands_, core());
    add_attachment_commands(commands_, core());
    add_claude_account_commands(commands_, core());
    add_connection_commands(commands_, core());
    add_remote_commands(commands_, bridge().account);
    add_computer_commands(commands_, bridge());
    add_antigravity_commands(commands_, core());
    add_routine_commands(commands_, core());

    // The subscription is made here and moved into the task, so it exists before the task first
    // runs. The lambda is mutable because it moves the subscription out again.
    forwarders_.spawn("core events", [this, changes = subscribe_core_changes(core())]() mutable {
        forward_core_events(core(), commands_, std::move(changes), emit_);
    });
    start_remote_access();
}

void Backend::start_remote_access() {
    account::StatusBoard& status = bridge().account.status;
    forwarders_.spawn("remote status", [this, &status, changes = status.subscribe()]() mutable {
        while (true) {
            // When receive() brings no value, the board's present snapshot is sent instead, so the
            // windows still end up with the current status.
            const auto next = changes.receive();
            emit_("remote_changed", json::to_text(next ? *next : status.snapshot()));
        }
    });
    forwarders_.spawn(
        "computers", [this, changes = bridge().computer_changes.subscribe()]() mutable {
            // An empty id stands for any computer.
            while (true) emit_("computer_changed", json::quoted(changes.receive().value_or("")));
        });
    // This belongs to the bridge's tasks and not to the forwarders, so shut_down stops it in its
    // first step.
    bridge().tasks.spawn("sleep and wake", [this] {
        // Without announcements, the relay's silence ends a connection that a sleep has broken.
        (void)platform::watch_sleep({.will_sleep = [this] { bridge().on_will_sleep(); },
                                     .did_wake =
                                         [this] {
                                             // The bridge handles the waking first; a caller of
                                             // wait_for_waking goes on only after that.
                                             bridge().on_did_wake();
                                             woke_.raise();
                                         }});
    });
    // Comes last, once the subscriptions above exist to take what the start brings.
    bridge().start();
}

Backend::~Backend() {
    shut_down();
}

bool Backend::shut_down() {
    bridge().tasks.stop();
    // The core goes before the commands: it ends the waits of commands whose work must not be cut
    // short.
    running_->shut_down();
    commands_.stop();
    // The forwarders stop after the commands; the loop for core events calls into commands_.
    forwarders_.stop();
    if (running_->is_saved()) return true;
    // The destructor calls shut_down again after an explicit call, and the flag keeps the failure
    // to one log line.
    if (!std::exchange(told_unsaved_, true)) log_line("Pelko: {}", running_->unsaved_text());
    return false;
}

std::string Backend::unsaved_text() const {
    return running_->unsaved_text();
}

}  // namespace pelko::commands
