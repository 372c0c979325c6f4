/*
 * Installs a prepared release through apply_host_update and turns its outcome into words: put off,
 * failed or done.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "remote/host/host_update.h"

namespace pelko::host {

Subcommand apply_update_command() {
    return {.name = "apply-update",
            .summary = "Stop the host, install a prepared release, and start the host again",
            .hidden = true,
            .declare = [](CLI::App& command) -> RunSubcommand {
                // Shared with the closure below, since parsing fills it only after this function
                // returns.
                auto version = std::make_shared<std::string>();
                command.add_option("version", *version, "The prepared release")->required();
                return [version](Invocation& invocation) -> Result<void> {
                    const auto outcome = TRY(apply_host_update(invocation, *version));
                    // An empty outcome means that nothing was installed yet because work had
                    // begun. That is reported as success, so the exit status alone does not tell
                    // that the version changed.
                    if (!outcome) {
                        invocation.console.output << fmt::format(
                            "Work started before the update. The host installs Pelko {} once it is "
                            "done.\n",
                            *version);
                        return {};
                    }
                    if (!outcome->ok) return fail("{}", outcome->reason);
                    invocation.console.output << fmt::format("Updated to Pelko {}.\n", outcome->to);
                    return {};
                };
            }};
}

}  // namespace pelko::host
