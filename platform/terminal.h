#pragma once

#include <string_view>

#include "base/paths.h"
#include "base/result.h"

namespace pelko::platform {

/// Runs an executable script, given by its absolute path, in a new window of the user's terminal
/// application, and does not wait for it. Fails when the PATH has no such application, or when
/// the terminal fails at once, as `launch_program` tells. Waits as "base/runtime.h" describes.
Result<void> run_in_terminal(const Path& script, std::string_view search_path);

}  // namespace pelko::platform
