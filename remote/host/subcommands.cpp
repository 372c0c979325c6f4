#include "remote/host/subcommand.h"

namespace pelko::host {

// Each is defined in the file of its name in `commands/`.
Subcommand version_command();
Subcommand setup_protocol_command();

std::span<const Subcommand> subcommands() {
    static const std::vector<Subcommand> table = {
        version_command(),
        setup_protocol_command(),
    };
    return table;
}

}  // namespace pelko::host
