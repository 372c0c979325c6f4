#include <CLI/CLI.hpp>
#include <ostream>

#include "remote/host/host_client.h"

namespace pelko::host {

Subcommand enable_command() {
    return {.name = "enable",
            .summary = "Turn remote access on; a computer on no account starts one of its own",
            .declare = [](CLI::App&) -> RunSubcommand {
                return [](Invocation& invocation) -> Result<void> {
                    TRY(ask_host(invocation, wire::control::Enable{}));
                    invocation.console.output
                        << "Remote access is on. Add a phone with 'pelko --host-cli pair'.\n";
                    return {};
                };
            }};
}

}  // namespace pelko::host
