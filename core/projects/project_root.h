#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace pelko::projects {

/// Where a folder stands in its git checkout.
struct ProjectRoot {
    /// The top of the checkout, unless that is the folder itself. For a linked worktree, the top of
    /// the main checkout.
    std::optional<std::string> root;
    /// The name of the linked worktree's folder.
    std::optional<std::string> worktree;
    /// The folder itself is the top of a checkout or of a worktree.
    bool is_top = false;

    bool operator==(const ProjectRoot&) const = default;
};

/// Reads the file system; what cannot be read counts as absent.
ProjectRoot find_project_root(std::string_view folder);

/// The git folder that a ".git" file names, as it is written there.
std::optional<Path> read_gitdir_link(const Path& git_file);

}  // namespace pelko::projects
