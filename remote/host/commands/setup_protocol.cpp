#include "remote/host/subcommand.h"
#include "remote/wire/setup_lines.h"

namespace pelko::host {

Subcommand setup_protocol_command() {
    return {.name = "setup-protocol",
            .summary = "Print the version of the set-up protocol that this copy speaks",
            .hidden = true,
            .declare = [](CLI::App&) -> RunSubcommand {
                return [](Invocation& invocation) -> Result<void> {
                    invocation.console.output << wire::setup_protocol_name << '\n';
                    return {};
                };
            }};
}

}  // namespace pelko::host
