/*
 * Walks up from a folder to the nearest level that holds ".git" and works out from it which
 * checkout the folder belongs to. A ".git" folder marks an ordinary checkout and ends the walk. A
 * ".git" file ends it too, but may lead from a linked worktree back to the main checkout, through
 * read_gitdir_link and main_checkout_of.
 */
#include "core/projects/project_root.h"

#include "base/files.h"
#include "base/text.h"
#include "core/projects/folder_key.h"

namespace pelko::projects {
namespace {

constexpr size_t git_file_limit_bytes = 8192;

/// The main checkout of the linked worktree `top`, whose ".git" file points into
/// "<main checkout>/.git/worktrees".
std::optional<Path> main_checkout_of(const Path& top) {
    const auto link = read_gitdir_link(top / ".git");
    if (!link) return std::nullopt;
    const Path worktrees = Path(folder_key(link->native())).parent_path();
    const Path git_folder = worktrees.parent_path();
    // A link to "/work/app/.git/worktrees/fix" passes and gives "/work/app". One into
    // ".git/modules", as a submodule has, does not, so that folder counts as a checkout of its
    // own.
    if (worktrees.filename() != "worktrees" || git_folder.filename() != ".git") return std::nullopt;
    if (link->is_absolute()) return git_folder.parent_path();
    // A relative link counts from the top of the worktree. If the joined path cannot be resolved,
    // it is used as it is.
    const Path joined = top / git_folder.parent_path();
    return paths::real_path(joined).value_or(joined);
}

}  // namespace

ProjectRoot find_project_root(std::string_view folder) {
    if (!folder.starts_with('/')) return {};
    const std::string start = folder_key(folder);
    for (std::optional<std::string_view> top = start; top; top = parent_key(*top)) {
        const auto git = files::status(Path(*top) / ".git");
        if (!git) continue;
        const bool is_top = *top == start;
        const auto main = git->kind == files::Kind::File ? main_checkout_of(*top) : std::nullopt;
        if (main) {
            return {text::lossy_utf8(main->native()), std::string(last_path_component(*top)),
                    is_top};
        }
        return is_top ? ProjectRoot{.is_top = true} : ProjectRoot{.root = std::string(*top)};
    }
    return {};
}

std::optional<Path> read_gitdir_link(const Path& git_file) {
    const auto content = files::read_head(git_file, git_file_limit_bytes);
    if (!content) return std::nullopt;
    const auto target = text::strip_prefix(text::trim(*content), "gitdir:");
    if (!target || target->empty()) return std::nullopt;
    return Path(text::trim(*target));
}

}  // namespace pelko::projects
