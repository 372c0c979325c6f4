/*
 * Reads the branch from the checkout's HEAD file, without running `git`. It climbs from the folder
 * to the nearest ".git", which is the git folder or a file that links to one.
 */
#include "core/projects/git_branch.h"

#include "base/files.h"
#include "base/text.h"
#include "core/projects/project_root.h"

namespace pelko::projects {
namespace {

std::optional<std::string> head_branch(const Path& git_folder) {
    const std::string head = files::read(git_folder / "HEAD").value_or("");
    // A detached head has no such prefix. "ref: refs/heads/fix/a" gives "fix/a".
    const auto branch = text::strip_prefix(text::trim(head), "ref: refs/heads/");
    return branch ? std::optional(text::lossy_utf8(*branch)) : std::nullopt;
}

}  // namespace

std::optional<std::string> git_branch(const Path& folder) {
    for (Path top = folder; !top.empty(); top = top.parent_path()) {
        const Path git = top / ".git";
        if (files::is_folder(git)) return head_branch(git);
        if (files::is_file(git)) {
            const auto linked = read_gitdir_link(git);
            return linked ? head_branch(top / *linked) : std::nullopt;
        }
        // "/" is its own parent, so the climb would never end here.
        if (!top.has_relative_path()) break;
    }
    return std::nullopt;
}

}  // namespace pelko::projects
