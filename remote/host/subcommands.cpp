#include "remote/host/subcommand.h"

namespace pelko::host {

// Each is defined in the file of its name in `commands/`.
Subcommand serve_command();
Subcommand agent_command();
Subcommand setup_command();
Subcommand status_command();
Subcommand doctor_command();
Subcommand join_command();
Subcommand enable_command();
Subcommand pair_command();
Subcommand test_command();
Subcommand leave_command();
Subcommand stop_command();
Subcommand update_command();
Subcommand version_command();
Subcommand setup_protocol_command();
Subcommand apply_update_command();

std::span<const Subcommand> subcommands() {
    // One line a subcommand, in the order of the help.
    // clang-format off
    static const std::vector<Subcommand> table = {
        setup_command(),
        serve_command(),
        agent_command(),
        status_command(),
        doctor_command(),
        join_command(),
        enable_command(),
        pair_command(),
        test_command(),
        leave_command(),
        stop_command(),
        update_command(),
        version_command(),
        setup_protocol_command(),
        apply_update_command(),
    };
    // clang-format on
    return table;
}

}  // namespace pelko::host
