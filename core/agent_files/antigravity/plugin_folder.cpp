/*
 * Installs the plug-in below the Gemini home, removes it again, and tells whether its sidecar is
 * in place. The manifest ties these together: installing reads it, refuses targets that exist but
 * are not listed, writes the files, and records what was made even after a failure. Removal works
 * from the manifest alone and writes back whatever it could not delete, so that a later call can
 * go on from there. Disk and manifest therefore have to change together, with each new file or
 * folder listed before control returns to the caller.
 */
#include "core/agent_files/antigravity/plugin_folder.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/form.h"
#include "core/agent_files/hooks/hook_command.h"

namespace pelko::antigravity_files {
namespace {

using PathList = std::vector<std::string>;

// Compares paths by component instead of comparing their text, so the spelling in the manifest
// need not match to the letter.
bool is_listed(const PathList& list, const Path& path) {
    return std::ranges::any_of(list,
                               [&](const Path& own) { return paths::same_components(own, path); });
}

void add_once(PathList& list, const Path& path) {
    if (!is_listed(list, path)) list.push_back(path);
}

struct Manifest {
    PathList files;
    PathList dirs;

    bool empty() const { return files.empty() && dirs.empty(); }
    // A path that does not exist is not foreign, so a first install may go ahead. One that exists
    // counts as Pelko's if either list names it.
    bool is_foreign(const Path& path) const {
        return files::exists(path) && !is_listed(files, path) && !is_listed(dirs, path);
    }
};

json::Form json_form(json::Tag<Manifest>) {
    return json::record("Manifest", json::defaulted("files", &Manifest::files),
                        json::defaulted("dirs", &Manifest::dirs));
}

Path manifest_path(const Path& data_folder) {
    return data_folder / "antigravity-manifest.json";
}

// Read and written through the data folder that the core checked, where one is held: Pelko removes
// what the manifest lists, so one in a folder that took its place is never heeded.
Manifest read_antigravity_manifest(const Path& data_folder) {
    // A missing, unreadable or malformed manifest reads as an empty one. A plug-in folder that
    // exists then counts as foreign: connecting refuses it, and removing finds nothing to do.
    const auto text = read_data_bytes(manifest_path(data_folder));
    return json::from_text<Manifest>(text.value_or("")).value_or(Manifest());
}

Result<void> write_antigravity_manifest(const Path& data_folder, const Manifest& manifest) {
    // The manifest file exists only while something is listed, so a complete removal takes the
    // manifest away too.
    if (!manifest.empty()) {
        TRY(save_data_file(manifest_path(data_folder), json::to_pretty_text(manifest)));
        return {};
    }
    return remove_data_file(manifest_path(data_folder));
}

/// Lists every folder that it makes, also when it fails halfway.
Result<void> create_folders(const Path& folder, Manifest& manifest) {
    std::vector<Path> missing;
    // Walks up to the nearest folder that exists. With /h/config present, /h/config/plugins/pelko
    // gives pelko and then plugins. The walk has to end at the root, whose parent is itself, hence
    // the test for a relative part.
    for (Path at = folder; at.has_relative_path() && !files::exists(at); at = at.parent_path()) {
        missing.push_back(at);
    }
    const auto created = files::create_folders(folder);
    // Asks the disk instead of relying on the result, since a failed call may have made the upper
    // folders already. Folders that existed before are not in `missing` and so never become
    // Pelko's to remove.
    for (const Path& made : missing) {
        if (files::is_folder(made)) add_once(manifest.dirs, made);
    }
    return created;
}

/// False when the file holds the text already.
Result<bool> place_file(const Path& target, std::string_view text) {
    if (files::read(target) == text) return false;
    // The new text goes to a file beside the target, such as sidecar.pelko-tmp for sidecar.json,
    // and is then renamed over it. Being in the same folder, the rename replaces the target in one
    // step, so a reader finds the old text or the new, not half of it.
    const Path sibling = Path(target).replace_extension("pelko-tmp");
    auto placed = files::write(sibling, text);
    placed = placed ? files::rename(sibling, target)
                    : fail("could not write {}: {}", target, placed.error());
    if (placed) return true;
    // Clears away the half-written sibling. Whether that works is ignored, because the error worth
    // reporting is the one that stopped the write or the rename.
    if (files::is_file(sibling)) (void)files::remove(sibling);
    return std::unexpected(placed.error());
}

// Fills the manifest as it goes, so an early return leaves in it all that was made up to then. The
// result tells whether at least one file was written.
Result<bool> place_files(const Path& folder, std::span<const PluginFile> contents,
                         Manifest& manifest) {
    if (const auto created = create_folders(folder, manifest); !created) {
        return fail("could not create {}: {}", folder, created.error());
    }
    bool changed = false;
    for (const auto& [name, text] : contents) {
        const Path target = folder / name;
        TRY(create_folders(target.parent_path(), manifest));
        changed |= TRY(place_file(target, text));
        // Files that already held the right text are listed as well. The order matters: a file is
        // listed only once it is in place.
        add_once(manifest.files, target);
    }
    return changed;
}

Result<bool> copy_antigravity_plugin_folder(const Path& folder,
                                            std::span<const PluginFile> contents,
                                            const Path& data_folder) {
    auto manifest = read_antigravity_manifest(data_folder);
    if (manifest.is_foreign(folder)) {
        return fail("{} already exists and Pelko did not make it; leaving it alone", folder);
    }
    // All targets are checked before the first write, so a refusal leaves the plug-in folder as it
    // was.
    for (const auto& file : contents) {
        const Path target = folder / file.name;
        if (manifest.is_foreign(target)) return fail("{} exists and is not Pelko's", target);
    }

    // What a failed copy made is listed too, or it could be neither completed nor removed.
    const auto placed = place_files(folder, contents, manifest);
    // Recorded before the result of placing is looked at. If both went wrong, the caller hears of
    // the placing error, as it came first.
    const auto recorded = write_antigravity_manifest(data_folder, manifest);
    if (placed && !recorded) return std::unexpected(recorded.error());
    return placed;
}

/// Leaves those in the list that could not be removed.
void remove_each(PathList& list) {
    // A path that is already gone counts as removed, so files that the user deleted by hand do not
    // stay listed for good.
    std::erase_if(list,
                  [](const Path& path) { return files::remove(path) || !files::exists(path); });
}

}  // namespace

Path antigravity_plugin_folder(const Path& gemini_home) {
    return gemini_home / "config/plugins/pelko";
}

Result<bool> connect_antigravity(const Path& gemini_home, const Path& data_folder,
                                 const PluginOptions& options) {
    // Also when an outdated bridge is restarted: its old program may still be there.
    TRY(hook_files::check_hook_program(options.program));
    if (!files::is_folder(gemini_home / "antigravity") &&
        !files::is_folder(gemini_home / "config")) {
        return fail("Antigravity is not set up on this computer.");
    }
    return copy_antigravity_plugin_folder(antigravity_plugin_folder(gemini_home),
                                          install_antigravity_plugin(options), data_folder);
}

Result<bool> remove_antigravity_plugin(const Path& data_folder) {
    auto manifest = read_antigravity_manifest(data_folder);
    // Has to be taken before the lists are emptied below.
    const bool was_connected = !manifest.empty();
    // Deepest folders first, by number of components: pelko/sidecars/bridge goes before
    // pelko/sidecars, and that before pelko. A parent can only go once its children have.
    std::ranges::stable_sort(manifest.dirs, std::greater(), [](const Path& folder) {
        return std::ranges::distance(paths::normalize_path(folder));
    });
    remove_each(manifest.files);
    remove_each(manifest.dirs);

    // Written before the failure is reported, so that a second attempt starts from what is left.
    // Folders that stay are no failure; only files are.
    TRY(write_antigravity_manifest(data_folder, manifest));
    if (!manifest.files.empty()) {
        return fail("Could not remove {} of Pelko's files.", manifest.files.size());
    }
    return was_connected;
}

bool antigravity_bridge_installed(const Path& gemini_home, const Path& data_folder) {
    // Both conditions are needed: a listed file may have been deleted since, and a file at that
    // path may not be one that Pelko made.
    const Path sidecar = antigravity_plugin_folder(gemini_home) / sidecar_file;
    return is_listed(read_antigravity_manifest(data_folder).files, sidecar) &&
           files::is_file(sidecar);
}

}  // namespace pelko::antigravity_files
