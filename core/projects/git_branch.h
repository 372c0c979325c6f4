#pragma once

#include <optional>
#include <string>

#include "base/paths.h"

namespace pelko::projects {

/// The branch of the git checkout that holds the folder. Nothing outside a checkout, for a detached
/// head, and when its files cannot be read.
std::optional<std::string> git_branch(const Path& folder);

}  // namespace pelko::projects
