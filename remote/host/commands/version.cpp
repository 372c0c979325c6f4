/*
 * Prints the version built into this program, taken from `distribution::version`.
 */
#include "base/distribution.h"
#include "remote/host/subcommand.h"

namespace pelko::host {

Subcommand version_command() {
    return {.name = "version",
            .summary = "Print the version of Pelko",
            .declare = without_options(print_line(distribution::version))};
}

}  // namespace pelko::host
