#include "app/commands/backend.h"

#include "app/commands/families.h"
#include "core/state/changes.h"

namespace pelko::commands {
namespace {

void forward_core_events(Core& core, ChangeSubscription changes, const EmitEvent& emit) {
    SharedSnapshot shown;
    while (const auto change = changes.receive()) {
        if (const auto* thread = std::get_if<ThreadChanged>(&*change)) {
            emit("thread_changed", json::quoted(thread->chat_id));
        } else if (std::holds_alternative<MachineInfoChanged>(*change)) {
            emit("machine_info_changed", "null");
        } else if (std::holds_alternative<StateChanged>(*change) ||
                   std::holds_alternative<ChangesMissed>(*change)) {
            const auto newest = newest_snapshot(core);
            if (std::exchange(shown, newest) != newest) emit("state_changed", newest->json);
        }
    }
}

}  // namespace

Result<std::unique_ptr<Backend>> Backend::start(CoreConfig config, Descriptor account_lock,
                                                EmitEvent emit) {
    auto running = TRY(service::core_start_app(std::move(config), std::move(account_lock)));
    return std::unique_ptr<Backend>(new Backend(std::move(running), std::move(emit)));
}

Backend::Backend(std::unique_ptr<service::RunningCore> running, EmitEvent emit)
    : running_(std::move(running)), emit_(std::move(emit)), commands_(core()) {
    add_state_commands(commands_, core());
    add_deck_commands(commands_, core());
    add_chat_commands(commands_, core());
    add_chat_action_commands(commands_, core());
    add_claude_account_commands(commands_, core());
    add_connection_commands(commands_, core());

    forwarders_.spawn("core events", [this, changes = subscribe_core_changes(core())]() mutable {
        forward_core_events(core(), std::move(changes), emit_);
    });
}

Backend::~Backend() {
    // The core goes first: it ends the waits of commands whose work must not be cut short.
    running_->shut_down();
    commands_.stop();
    forwarders_.stop();
}

}  // namespace pelko::commands
