/*
 * Registers the commands on routines. A handler passes its arguments to a function of `routines`
 * together with the core, and what that returns becomes the reply. All are added with `add`, so
 * they run as tasks and none asks the dispatcher for the state afterwards.
 */
#include "app/commands/families.h"
#include "core/routines/edits.h"
#include "core/routines/found.h"

namespace pelko::commands {

// `invoke` strips the reference from a parameter's type before reading it, so a `Text` refers to a
// string that lives until the handler returns.
void add_routine_commands(Dispatcher& commands, Core& core) {
    using Text = const std::string&;

    commands.add("list_routines", [&core] { return routines::routines_list(core); });
    commands.add(
        "create_routine",
        [&core](const RoutineInput& input) { return routines::core_create_routine(core, input); },
        "routine");
    // Keys match parameters by position: "id" fills the first and "routine" the second. Only their
    // number is checked when compiling, so keep both lists in the same order.
    commands.add(
        "update_routine",
        [&core](Text id, const RoutineInput& input) {
            return routines::core_update_routine(core, id, input);
        },
        "id", "routine");
    commands.add(
        "delete_routine", [&core](Text id) { return routines::routines_delete(core, id); }, "id");
    commands.add(
        "set_routine_enabled",
        [&core](Text id, bool enabled) {
            return routines::routines_set_enabled(core, id, enabled);
        },
        "id", "enabled");
    commands.add(
        "run_routine", [&core](Text id) { return routines::core_run_routine(core, id); }, "id");
    commands.add("found_routines", [&core] { return routines::core_found_routines(core); });
    commands.add(
        "open_routine", [&core](Text key) { return routines::core_open_routine(core, key); },
        "key");
}

}  // namespace pelko::commands
