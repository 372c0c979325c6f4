/*
 * Confirms that a folder lies in a git checkout by two routes: its own climb to the nearest ".git"
 * entry, and the answer of `git` itself. The climb and the checks on the root come first, so `git`
 * runs only for a root that passed them. Then both answers have to agree, with one test for a
 * ".git" folder and another for the ".git" file of a linked worktree.
 */
#include "core/projects/git_identity.h"

#include <sys/stat.h>

#include <ranges>
#include <system_error>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

namespace pelko::projects {
namespace {

constexpr size_t most_gitdir_bytes = 4096;
constexpr auto git_limit = 10s;

std::optional<Path> canonical_form(const Path& path) {
    std::error_code error;
    Path found = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return found;
}

// False for "/", which has no relative part; this ends the climb below.
bool has_parent(const Path& path) {
    return path.has_relative_path();
}

/// The top level, the git folder and the common git folder, as `git` reports them.
std::optional<std::array<Path, 3>> ask_git(const Path& folder) {
    // The repository's own config still applies, and its `core.fsmonitor` can name a program to
    // run, so the command line turns that off.
    Command command{
        .program = "/usr/bin/git",
        .arguments = {"-c", "core.fsmonitor=false", "rev-parse", "--path-format=absolute",
                      "--show-toplevel", "--absolute-git-dir", "--git-common-dir"},
        .folder = folder,
        .environment = {{"PATH", "/usr/bin:/bin"},
                        {"GIT_CONFIG_NOSYSTEM", "1"},
                        {"GIT_CONFIG_GLOBAL", "/dev/null"}},
        .clear_environment = true,
        .output = Stdio::Pipe};
    const auto ran = run_program(std::move(command), {.timeout = git_limit});
    if (!ran || !ran->status.succeeded() || !text::is_valid_utf8(ran->output)) return std::nullopt;
    std::array<Path, 3> lines;
    std::string_view rest = ran->output;
    // The lines come in the order of the last three arguments. Each must end in a newline, and one
    // that is empty or absent voids the whole answer.
    for (Path& line : lines) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view text = rest.substr(0, end);
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (text.empty()) return std::nullopt;
        line = Path(text);
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// Compares spelling only, without the disk: "/a/./b" equals "/a/b", but a link differs from its
// target, and so does "/a/b/" from "/a/b".
bool same_path(const Path& a, const Path& b) {
    return std::ranges::equal(a.lexically_normal(), b.lexically_normal());
}

/// A linked worktree's "gitdir" file names the ".git" file of the worktree it belongs to.
bool worktree_links_back(const Path& git_folder, const Path& git_file) {
    const Path gitdir = git_folder / "gitdir";
    std::error_code error;
    const auto status = std::filesystem::symlink_status(gitdir, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    if (std::filesystem::file_size(gitdir, error) > most_gitdir_bytes || error) return false;
    const auto text = files::read(gitdir);
    if (!text) return false;
    std::string_view written = *text;
    while (written.ends_with('\n') || written.ends_with('\r')) written.remove_suffix(1);
    // A relative path in the file counts from the git folder; an absolute one replaces it in this
    // join.
    const auto named = canonical_form(git_folder / Path(written));
    return named && same_path(*named, git_file);
}

}  // namespace

std::optional<GitProjectIdentity> git_project_identity(const Path& folder, const Path& home) {
    const auto start = canonical_form(folder);
    if (!start || !has_parent(*start)) return std::nullopt;

    std::optional<Path> root;
    std::filesystem::file_status entry;
    for (Path at = *start; true; at = at.parent_path()) {
        std::error_code error;
        // A link named ".git" is not followed. It ends the climb, and is then refused as neither
        // folder nor regular file.
        entry = std::filesystem::symlink_status(at / ".git", error);
        if (!error && std::filesystem::exists(entry)) {
            root = at;
            break;
        }
        if (!has_parent(at)) return std::nullopt;
    }
    const bool is_folder = std::filesystem::is_directory(entry);
    if (!is_folder && !std::filesystem::is_regular_file(entry)) return std::nullopt;

    const Path parent = root->parent_path();
    const auto own_home = canonical_form(home);
    struct stat about {};
    if (!has_parent(*root) || parent == "/Users" || parent == "/home") return std::nullopt;
    if ((own_home && *root == *own_home) || stat(root->c_str(), &about) != 0) return std::nullopt;
    if (about.st_uid == 0 || (about.st_mode & S_IWOTH)) return std::nullopt;

    const auto reported = ask_git(*start);
    if (!reported) return std::nullopt;
    const auto& [top, git_folder, common] = *reported;
    // `git` can pass over a ".git" folder that it finds invalid and report a checkout further up.
    if (!same_path(top, *root)) return std::nullopt;
    if (is_folder) {
        if (!same_path(git_folder, *root / ".git") || !same_path(common, *root / ".git")) {
            return std::nullopt;
        }
    } else {
        // A worktree of "/r" has a git folder such as "/r/.git/worktrees/w" and the common folder
        // "/r/.git". A submodule also has a ".git" file, but fails here, as its git folder is not
        // below a "worktrees".
        if (!same_path(git_folder.parent_path(), common / "worktrees")) return std::nullopt;
        if (!worktree_links_back(git_folder, *root / ".git")) return std::nullopt;
    }
    return GitProjectIdentity{.folder = *start, .root = *root};
}

}  // namespace pelko::projects
