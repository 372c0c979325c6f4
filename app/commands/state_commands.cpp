#include "app/commands/families.h"

namespace pelko::commands {

void add_state_commands(Dispatcher& commands, Core& core) {
    commands.add("get_state", [&core] { return current_snapshot(core); });
}

}  // namespace pelko::commands
