/*
 * Runs an agent's program in the helper's folder under a time and an output limit, and reduces a
 * failed run to timed out or other. Finer reasons have to come from the program's output, as
 * `says_signed_out` does.
 */
#include "core/readings/runner.h"

#include "base/data_file.h"

namespace pelko::readings {
namespace {

constexpr size_t output_limit_bytes = 1 << 20;

}  // namespace

Result<ProgramOutput, HelperFailure> run_helper_program(const CoreConfig& config, Command command,
                                                        std::string input) {
    // Replaces any folder that the caller had set on the command.
    command.folder = helper_folder(config);
    run_blocking([&] { (void)make_data_folder(*command.folder); });
    auto run = run_program(std::move(command), {.input = std::move(input),
                                                .timeout = helper_time_limit,
                                                .output_limit = output_limit_bytes});
    if (run) return *std::move(run);
    return std::unexpected(run.error().code == ETIMEDOUT ? HelperFailure::TimedOut
                                                         : HelperFailure::Other);
}

Path helper_folder(const CoreConfig& config) {
    return config.data_home / "helper";
}

bool says_signed_out(std::string_view output) {
    // Matches these phrases anywhere in the output, with their exact case.
    return output.contains("Not logged in") || output.contains("Failed to authenticate");
}

}  // namespace pelko::readings
