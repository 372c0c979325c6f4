/*
 * Asks the running host for its diagnostics and its health and prints both.
 */
#include "remote/host/host_client.h"

namespace pelko::host {

Subcommand doctor_command() {
    return {.name = "doctor",
            .summary = "Check what the running host needs: agents, hooks, folders and relay",
            .declare = without_options([](Invocation& invocation) -> Result<void> {
                // Both answers are fetched before either is printed, so if one request fails, only
                // the error is shown.
                const auto diagnostics = TRY(ask_host(invocation, wire::control::Diagnostics{}));
                const auto health = TRY(ask_host(invocation, wire::control::Health{}));
                print_lines(invocation.console, diagnostics);
                print_lines(invocation.console, health);
                return {};
            })};
}

}  // namespace pelko::host
