#include "base/distribution.h"
#include "remote/host/subcommand.h"

namespace pelko::host {

Subcommand version_command() {
    return {.name = "version",
            .summary = "Print the version of Pelko",
            .declare = [](CLI::App&) -> RunSubcommand {
                return [](Invocation& invocation) -> Result<void> {
                    invocation.console.output << distribution::version << '\n';
                    return {};
                };
            }};
}

}  // namespace pelko::host
