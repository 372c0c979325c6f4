/*
 * Asks for consent, has the running host give up its account, and passes on the warning that may
 * come with the host's answer.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "remote/host/host_client.h"

namespace pelko::host {

Subcommand leave_command() {
    return {.name = "leave",
            .summary = "Take this computer off its account, and delete its keys",
            .declare = [](CLI::App& command) -> RunSubcommand {
                // CLI11 writes the flag while it parses, after this lambda has returned, so the
                // value lives on the heap and the returned lambda shares it.
                auto sure = std::make_shared<bool>(false);
                command.add_flag("-y,--yes", *sure, "Do not ask first");
                return [sure](Invocation& invocation) -> Result<void> {
                    Console& console = invocation.console;
                    if (!*sure && !confirm(console,
                                           "Leave the account? Phones will no longer "
                                           "reach this computer.")) {
                        return fail("Nothing was changed.");
                    }
                    // The host refuses while work is active; TRY then returns that refusal, and
                    // neither of the lines below is printed.
                    const auto left =
                        TRY(ask_host_for<wire::LeftAccount>(invocation, wire::control::Leave{}));
                    if (left.warning) console.output << *left.warning << '\n';
                    console.output << "This computer has left its account.\n";
                    return {};
                };
            }};
}

}  // namespace pelko::host
