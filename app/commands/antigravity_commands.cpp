/*
 * Registers three commands without arguments that forward to the setup functions of the same
 * names; the core is captured by reference and must outlive the dispatcher.
 */
#include "app/commands/families.h"
#include "core/setup/antigravity.h"

namespace pelko::commands {

void add_antigravity_commands(Dispatcher& commands, Core& core) {
    commands.add("antigravity_tools", [&core] { return setup::antigravity_tools(core); });
    commands.add("open_antigravity_setup", [&core] { return setup::open_antigravity_setup(core); });
    commands.add("bridge_restarted", [&core] { return setup::bridge_restarted(core); });
}

}  // namespace pelko::commands
