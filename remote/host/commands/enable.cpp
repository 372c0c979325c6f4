/*
 * Sends one request to the running host and, once it succeeds, points the user to pairing a phone.
 */
#include "remote/host/host_client.h"

namespace pelko::host {

Subcommand enable_command() {
    return {.name = "enable",
            .summary = "Turn remote access on; a computer on no account starts one of its own",
            .declare = without_options(ask_host_and_say(
                wire::control::Enable{},
                "Remote access is on. Add a phone with 'pelko --host-cli pair'."))};
}

}  // namespace pelko::host
