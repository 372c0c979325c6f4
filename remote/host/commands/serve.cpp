/*
 * Runs the host directly in this process, with options that CLI11 fills in during parsing and that
 * the returned lambda keeps alive.
 */
#include <CLI/CLI.hpp>

#include "remote/host/serve.h"
#include "remote/host/subcommand.h"

namespace pelko::host {

Subcommand serve_command() {
    return {.name = "serve",
            .summary = "Run the host in this terminal until it is stopped",
            .declare = [](CLI::App& command) -> RunSubcommand {
                auto options = std::make_shared<ServeOptions>();
                // An empty group name keeps the flag out of the help text, though it is still
                // parsed.
                command
                    .add_flag("--supervised", options->supervised,
                              "Run as the user's service, which starts it again")
                    ->group("");
                return [options](Invocation& invocation) {
                    return serve(invocation.config, *options, invocation.console);
                };
            }};
}

}  // namespace pelko::host
