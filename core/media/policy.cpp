/*
 * Decides from a file's paths, its kind and the way it was referred to whether it may be shown. A
 * file is judged in four forms, as written and as resolved, because a link can make them differ.
 * is_allowed applies the rules in a fixed order: refusals that nothing overrides, then the verdict
 * of the working folder, which is final when there is one, and then the rules for pinned files,
 * for the agent's own references and for mere mentions. Names are compared in ASCII lower case
 * through names_below, where an empty list means the folder itself and no list means outside it.
 */
#include "core/media/policy.h"

#include <algorithm>
#include <array>

#include "base/environment.h"
#include "base/files.h"
#include "base/utility.h"
#include "core/media/path_names.h"
#include "core/media/secret_names.h"
#include "core/media/work_folders.h"

namespace pelko::media {
namespace {

using Folders = std::vector<Path>;
using std::ranges::all_of;
using std::ranges::any_of;
using std::ranges::none_of;

/// The names below the first of the folders that holds the path.
std::optional<std::vector<std::string>> names_below(const Folders& folders, const Path& path) {
    for (const Path& folder : folders) {
        if (const auto rest = paths::strip_folder(path, folder)) return lower_names(*rest);
    }
    return std::nullopt;
}

bool lies_in(const Folders& folders, const Path& path) {
    return any_of(folders, [&](const Path& folder) { return paths::is_inside(path, folder); });
}

/// The names below the folder of that name in any home.
std::optional<std::vector<std::string>> names_below(const MediaRoots& roots,
                                                    std::string_view top_folder, const Path& path) {
    for (const Path& home : roots.home_folders) {
        // A path outside this home becomes an empty list here and is passed over. The names are in
        // lower case, so top_folder has to be too.
        const auto names = lower_names(paths::strip_folder(path, home).value_or(""));
        if (names.empty() || names.front() != top_folder) continue;
        return std::vector(names.begin() + 1, names.end());
    }
    return std::nullopt;
}

bool is_hidden(std::string_view name) {
    return name.starts_with('.');
}

bool all_visible(Names names) {
    return none_of(names, is_hidden);
}

/// For the names below a home's Library: inside one drive of a cloud service.
bool is_cloud_storage(Names names) {
    // `cloudstorage/drive/a.pdf` passes and `cloudstorage/drive` does not, since the service, the
    // drive and something in it are required. Deeper names are not looked at.
    return names.size() >= 3 && is_one_of(names[0], {"cloudstorage", "mobile documents"}) &&
           all_visible(names.first(3));
}

/// What a cloud console calls a downloaded key: "my-project-0a1b2c3d4e5f.json".
bool is_key_file_name(const Path& path) {
    constexpr size_t key_id_digits = 12;
    const auto name = text::ascii_lower(paths::file_name(path).value_or(""));
    // Splits at the last dash, so `my-project-0a1b2c3d4e5f` gives 12 digits after it, while the
    // `2024` of `my-project-2024` is too short.
    const auto halves = text::split_last(text::strip_suffix(name, ".json").value_or(""), "-");
    return halves && !halves->before.empty() && halves->after.size() == key_id_digits &&
           all_of(halves->after, text::is_ascii_hex_digit);
}

/// No folder is hidden, but for those that hold a project's worktrees.
bool hides_only_worktrees(Names folders) {
    for (size_t at = 0; at < folders.size(); ++at) {
        // Counts the folders that follow. `repo/.worktrees/fix` passes with one behind the hidden
        // folder; `repo/.worktrees` itself has none and fails.
        const size_t deeper = folders.size() - at - 1;
        const bool holds_worktree =
            (folders[at] == ".worktrees" && deeper >= 1) ||
            (folders[at] == ".claude" && deeper >= 2 && folders[at + 1] == "worktrees");
        if (is_hidden(folders[at]) && !holds_worktree) return false;
    }
    return true;
}

/// Whether an agent may be working there: in plain view, or in a place that agents keep for it.
bool agent_folder_allowed(const MediaRoots& roots, const Path& folder) {
    const auto in_home = names_below(roots.home_folders, folder);
    if (!in_home) return hides_only_worktrees(lower_names(folder));

    const Names names = *in_home;
    if (names.empty() || !is_hidden(names[0])) return hides_only_worktrees(names);
    // Below a hidden top folder only these forms pass, and at least one folder must follow the
    // fixed names, so the store of worktrees as a whole is refused.
    const bool is_worktree = names.size() >= 3 && names[1] == "worktrees" &&
                             is_one_of(names[0], {".codex", ".cursor", ".claude"});
    const bool is_scratch = names.size() >= 4 && names[0] == ".gemini" &&
                            names[1] == "antigravity" && names[2] == "scratch";
    return (is_worktree || is_scratch) && all_visible(names.subspan(1));
}

bool agent_workspace_allowed(const MediaRoots& roots, const Path& file) {
    const auto name = paths::file_name(file);
    if (!name || is_hidden(*name)) return false;
    if (const auto names = names_below(roots.brain_folders, file)) {
        return !names->empty() && all_visible(*names);
    }
    return agent_folder_allowed(roots, file.parent_path());
}

/// A working folder opens what lies in it, so it must be no more than a project.
bool working_folder_usable(const MediaRoots& roots, const Path& folder) {
    const auto lies_in_folder = [&](const Path& home) { return paths::is_inside(home, folder); };
    // Refuses the root and a folder that has a home in it, as either would open far more than one
    // project.
    if (lower_names(folder).empty() || any_of(roots.home_folders, lies_in_folder)) return false;
    if (lies_in(roots.data_folders, folder)) return false;
    const auto in_library = names_below(roots, "library", folder);
    if (in_library && !(is_cloud_storage(*in_library) && all_visible(*in_library))) return false;
    return agent_folder_allowed(roots, folder);
}

Path expand_home(const MediaRoots& roots, std::string_view folder) {
    // `~/work` is expanded and `~other/work` is not. With the home `/home/u` the first becomes
    // `/home/u/work`, as only the tilde is cut off.
    const bool is_in_home = folder == "~" || folder.starts_with("~/");
    if (!is_in_home || roots.home_folders.empty()) return paths::normalize_path(folder);
    const Path& home = roots.user_home ? *roots.user_home : roots.home_folders.front();
    return paths::normalize_path(home.native() + std::string(folder.substr(1)));
}

/// What the working folder says of the file; nothing when the file is none of its business.
std::optional<bool> working_folder_verdict(const MediaRoots& roots, std::string_view working_folder,
                                           const Path& file) {
    if (working_folder.empty()) return std::nullopt;
    const Path written = expand_home(roots, working_folder);
    const auto real =
        paths::real_path(written).or_else([&] { return paths::kernel_path(written); });
    // Both the written folder and what it resolves to must be usable, or a link with a harmless
    // name could open a wide or private folder.
    if (!real || !working_folder_usable(roots, written) || !working_folder_usable(roots, *real)) {
        return std::nullopt;
    }
    const auto names = names_below({*real, written}, file);
    if (!names) return std::nullopt;
    const auto is_open = [](const auto& name) {
        return !is_hidden(name) || is_one_of(name, {".worktrees", ".github"});
    };
    // False is a verdict too and ends the matter: `.git/notes.txt` is refused here and not passed
    // on to the later rules. `.github/ci.md` opens, but a file whose own name is hidden does not.
    return all_of(*names, is_open) && (names->empty() || !is_hidden(names->back()));
}

/// The ways to name one file. `actual` is where its bytes are.
struct Forms {
    Path written;
    Path written_on_disk;
    Path real;
    Path actual;

    std::array<Path, 4> all() const { return {written, written_on_disk, real, actual}; }
};

bool is_always_refused(const MediaRoots& roots, std::span<const Path> forms) {
    const auto is_private = [&](const Path& path) {
        const auto in_library = names_below(roots, "library", path);
        return is_secret_path(path) || lies_in(roots.data_folders, path) ||
               (in_library && !is_cloud_storage(*in_library));
    };
    const auto is_download = [&](const Path& path) {
        return names_below(roots, "downloads", path).has_value();
    };
    // One form is enough to refuse. The folder and the name may come from different forms, so a
    // link with a harmless name to a key file in Downloads is caught as well.
    return any_of(forms, is_private) ||
           (any_of(forms, is_download) && any_of(forms, is_key_file_name));
}

bool is_in_documents(Names names, FileKind kind) {
    if (names.empty() || !all_visible(names) || kind == FileKind::Text) return false;
    return is_one_of(names[0], {"downloads", "documents", "desktop"}) ||
           (kind != FileKind::Html && is_one_of(names[0], {"movies", "pictures"}));
}

/// For a file that was only mentioned, and lies outside the working folder.
bool is_in_common_place(const MediaRoots& roots, FileKind kind, const Forms& file) {
    // A file in a brain folder is settled here, so a hidden name below it is not given a second
    // chance by the later places.
    if (const auto names = names_below(roots.brain_folders, file.actual)) {
        const auto extension = paths::path_extension(file.actual).value_or("");
        return all_visible(*names) &&
               (kind != FileKind::Text || is_one_of(extension, {"md", "txt", "markdown"}));
    }

    // A home that lies in a temporary folder is still a home.
    const auto in_home = names_below(roots.home_folders, file.actual);
    Folders temporary = roots.temp_folders;
    // With the home `/tmp/u` and the temporary folder `/tmp`, the file `/tmp/u/a.png` must not
    // pass as temporary, so `/tmp` is dropped. A temporary folder inside a home stays.
    if (in_home || lies_in(roots.home_folders, file.real)) {
        std::erase_if(temporary,
                      [&](auto& folder) { return !lies_in(roots.home_folders, folder); });
    }
    if (const auto names = names_below(temporary, file.actual)) return all_visible(*names);
    return in_home && is_in_documents(*in_home, kind);
}

bool is_allowed(const MediaRoots& roots, const Access& access, const Forms& file) {
    const auto forms = file.all();
    // Comes first, so that not even a working folder can open a secret path or a data folder.
    if (is_always_refused(roots, forms)) return false;
    if (const auto verdict = working_folder_verdict(roots, access.working_folder, file.actual)) {
        return *verdict;
    }

    const auto is_in_library = [&](const Path& path) {
        return names_below(roots, "library", path).has_value();
    };
    // Cloud drives got past the first refusal, but they open only through a working folder.
    if (any_of(forms, is_in_library)) return false;
    if (access.pinned) {
        // Each form has to be the pinned path itself, so a link on the way to it is refused.
        return access.kind == FileKind::Html && access.from_agent && all_of(forms, [&](auto& path) {
                   return paths::same_components(path, *access.pinned);
               });
    }
    if (access.from_agent) {
        return all_of(forms, [&](auto& path) { return agent_workspace_allowed(roots, path); });
    }
    return is_in_common_place(roots, access.kind, file);
}

}  // namespace

MediaRoots media_roots(const Path& user_home, const Path& data_home, const Path& gemini_home) {
    MediaRoots roots;
    if (!user_home.empty()) roots.user_home = user_home;
    // The two homes may be the same, or one may be missing; duplicates are left out and empty
    // paths skipped.
    for (const Path& home : {user_home, home_folder().value_or(Path())}) {
        if (home.empty()) continue;
        paths::add_unique_path(roots.home_folders, home);
        paths::add_unique_path(roots.data_folders, home / ".pelko");
    }
    paths::add_unique_path(roots.data_folders, data_home);
    paths::add_unique_path(roots.brain_folders, gemini_home / "antigravity/brain");
    paths::add_unique_path(roots.temp_folders, system_temp_folder());
    if (files::exists("/tmp")) paths::add_unique_path(roots.temp_folders, "/tmp");
    return roots;
}

bool media_path_allowed(const MediaRoots& roots, const Access& access, const Path& written,
                        const Path& real) {
    // Before normalising: a way that leads through a secret folder and out again is refused too.
    if (is_secret_path(written) || is_secret_path(real)) return false;
    auto written_on_disk = paths::kernel_path(written);
    auto actual = paths::kernel_path(real);
    // If the kernel's form of either path cannot be had, the file is refused.
    return written_on_disk && actual &&
           is_allowed(roots, access,
                      {.written = paths::normalize_path(written),
                       .written_on_disk = *std::move(written_on_disk),
                       .real = paths::normalize_path(real),
                       .actual = *std::move(actual)});
}

bool open_path_allowed(const MediaRoots& roots, const Access& access, const Path& path) {
    const Path normal = paths::normalize_path(path);
    // The path is that of a file already open, so one form stands for all four. The secret test
    // takes it before normalising.
    return normal.is_absolute() && !is_secret_path(path) &&
           is_allowed(roots, access, {normal, normal, normal, normal});
}

}  // namespace pelko::media
