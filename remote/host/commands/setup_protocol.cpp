/*
 * Hands out a hidden subcommand that does no more than print the name of the set-up protocol.
 */
#include "remote/host/subcommand.h"
#include "remote/wire/setup_lines.h"

namespace pelko::host {

Subcommand setup_protocol_command() {
    return {.name = "setup-protocol",
            .summary = "Print the version of the set-up protocol that this copy speaks",
            .hidden = true,
            .declare = without_options(print_line(wire::setup_protocol_name))};
}

}  // namespace pelko::host
