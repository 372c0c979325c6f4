#pragma once

#include <optional>
#include <string>

#include "core/state/config.h"

namespace pelko::inline state {

/// The path as the user would write it, with "~" for the home folder.
std::string tilde_path(const Path& path,
                       const std::optional<std::string>& home = environment_variable("HOME"));

/// What connecting the agent changes, in words for the user.
std::string hook_settings_location(const CoreConfig& config, AgentKind agent);

}  // namespace pelko::inline state
