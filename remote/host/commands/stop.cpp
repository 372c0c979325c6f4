#include <CLI/CLI.hpp>
#include <ostream>

#include "remote/host/host_client.h"

namespace pelko::host {

Subcommand stop_command() {
    return {.name = "stop",
            .summary = "Stop the running host once no work is under way",
            .declare = [](CLI::App&) -> RunSubcommand {
                return [](Invocation& invocation) -> Result<void> {
                    TRY(ask_host(invocation, wire::control::Stop{}));
                    invocation.console.output
                        << "The Pelko host has stopped. A service manager that runs it may "
                           "start it again.\n";
                    return {};
                };
            }};
}

}  // namespace pelko::host
