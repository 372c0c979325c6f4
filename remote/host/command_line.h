#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/result.h"

/// The headless host: Pelko without its window, run and asked from a terminal as `pelko
/// --host-cli`.
namespace pelko::host {

/// Where a subcommand talks to the user.
struct Console {
    std::istream& input;
    std::ostream& output;
    std::ostream& errors;
};

/// Reads the arguments that follow `--host-cli` and runs the subcommand that they name. `--help`,
/// also after a subcommand, shows what there is and succeeds.
Result<void> host_cli_main(const std::vector<std::string>& arguments, Console console);

/// The same on the standard streams, as the exit status: 1 after "Pelko: " and the error.
int run_host_cli(const std::vector<std::string>& arguments);

}  // namespace pelko::host
