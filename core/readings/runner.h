#pragma once

#include <string>
#include <string_view>

#include "base/process.h"
#include "base/result.h"
#include "core/state/core.h"

/// What an agent has to offer to serve as the helper. Each agent's folder has its own runner.
namespace pelko::readings {

inline constexpr Duration helper_time_limit = 30s;

enum class HelperFailure {
    SignedOut,
    StaleAuth,  ///< It was refused, although it still reads as signed in.
    OutOfUsage,
    TimedOut,
    Other,
};

using HelperAnswer = Result<std::string, HelperFailure>;

enum class Readiness { Missing, SignedOut, OutOfUsage, Ready };

/// Both calls may wait, and are made without the core lock.
struct Runner {
    /// As far as is known without running the model.
    Readiness (&readiness)(Core&);
    /// The model's answer to the prompt, under `reading_system_prompt`. One runs at a time.
    HelperAnswer (&ask)(Core&, std::string_view prompt);
};

/// Runs an agent's program on the input in the helper's own empty folder, within the time limit.
Result<ProgramOutput, HelperFailure> run_helper_program(const CoreConfig& config, Command command,
                                                        std::string input);

Path helper_folder(const CoreConfig& config);

/// Whether a failed run's output says that nobody is signed in.
bool says_signed_out(std::string_view output);

}  // namespace pelko::readings
