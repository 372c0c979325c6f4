#pragma once

#include <optional>

#include "base/paths.h"

namespace pelko::projects {

/// A folder inside a Git checkout that `git` itself confirms.
struct GitProjectIdentity {
    Path folder;  ///< In canonical form.
    Path root;    ///< The folder that holds the ".git" entry.
    bool operator==(const GitProjectIdentity&) const = default;
};

/// Nothing for a folder outside a checkout, or in one rooted at the home folder, directly in a
/// folder of homes, owned by the superuser or writable by everyone; nor when `git` disagrees
/// with what the ".git" entry says. Runs `git` with an emptied environment; blocks.
std::optional<GitProjectIdentity> git_project_identity(const Path& folder, const Path& home);

}  // namespace pelko::projects
