/*
 * Pairs the stop request with the sentence for its success; while work is active, the host answers
 * with an error instead.
 */
#include "remote/host/host_client.h"

namespace pelko::host {

Subcommand stop_command() {
    return {.name = "stop",
            .summary = "Stop the running host once no work is under way",
            .declare = without_options(ask_host_and_say(
                wire::control::Stop{},
                "The Pelko host has stopped. A service manager that runs it may start it "
                "again."))};
}

}  // namespace pelko::host
