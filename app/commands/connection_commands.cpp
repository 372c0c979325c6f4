/*
 * Registers the commands that detect, connect and disconnect agents and tell whether the hooks
 * were updated.
 */
#include "app/commands/families.h"
#include "core/setup/connect.h"
#include "core/setup/detection.h"
#include "core/setup/state.h"

namespace pelko::commands {

void add_connection_commands(Dispatcher& commands, Core& core) {
    using Agents = std::vector<AgentKind>;
    commands.add("detect_agents", [&core] { return setup::detect_agent_statuses(core); });
    commands.add_change(
        "connect", [&core](Agents agents) { return setup::connect_agents(core, agents); },
        "agents");
    commands.add_change(
        "disconnect", [&core](Agents agents) { return setup::disconnect_agents(core, agents); },
        "agents");
    // The lock is a temporary that lasts to the end of the return expression, so the flag is read
    // and copied while it is held.
    commands.add("hooks_updated", [&core] { return core.lock()->setup->hooks_updated; });
}

}  // namespace pelko::commands
