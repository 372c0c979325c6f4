/*
 * Reads another program's settings file as a JSON object, keeps a dated copy of its text and puts
 * new text in its place. The text that reading returns beside the object is what a backup can
 * store unchanged. Replacement goes to the end of any symbolic links, and failures come back as
 * results, most with a message that names the path.
 */
#include "core/agent_files/hooks/settings_file.h"

#include <fcntl.h>

#include "base/data_file.h"
#include "base/files.h"
#include "base/text.h"

namespace pelko::hook_files {
namespace {

Result<void> write_new_file(const Path& path, std::string_view text, mode_t permissions) {
    // With O_EXCL a name that exists fails with EEXIST, which backup_settings_file takes as the
    // sign to try another; an earlier copy is not overwritten.
    const auto file =
        TRY(open_data_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permissions));
    TRY(files::write_all(file, text));
    return files::flush(file);
}

}  // namespace

Result<SettingsFile> read_json_object_file(const Path& path) {
    auto text = files::read(path);
    if (!text && text.error().is_not_found()) return SettingsFile{};
    if (!text) return fail("could not read {}: {}", path, text.error());
    // The text is kept, so a caller can tell a blank file from a missing one.
    if (text::is_blank(*text)) return SettingsFile{.text = *std::move(text)};

    auto parsed = json::parse(*text);
    if (!parsed)
        return fail("{} is not valid JSON ({}); Pelko left it alone", path, parsed.error());
    if (!parsed->is_object()) return fail("{} is not a JSON object; Pelko left it alone", path);
    return SettingsFile{.object = std::move(*parsed->as_object()), .text = *std::move(text)};
}

Result<Path> resolve_symlinks(const Path& path) {
    constexpr int most_links = 40;
    Path current = path;
    // Each pass inspects one path: a chain of 39 links resolves, while 40 links, or a loop, end in
    // the error below.
    for (int followed = 0; followed < most_links; ++followed) {
        const auto status = files::link_status(current);
        if (!status && !status.error().is_not_found()) {
            return fail("could not inspect {}: {}", current, status.error());
        }
        if (!status || status->kind != files::Kind::Link) return current;

        const auto target = files::read_link(current);
        if (!target) return fail("could not read symlink {}: {}", current, target.error());
        // A relative target counts from the link's own folder, not from the working directory.
        current = current.parent_path() / *target;
    }
    return fail("too many symlink levels at {}", path);
}

mode_t permissions_like(const Path& path) {
    const auto status = files::status(path);
    return status ? status->permissions : 0600;
}

Result<Path> backup_settings_file(const Path& path, std::string_view text, const Path& folder,
                                  Timestamp taken) {
    // Through the data folder that the core checked, where one is held: a copy of the user's
    // settings never goes into a folder that took its place.
    if (const auto made = make_data_folder(folder); !made) {
        return fail("could not create {}: {}", folder, made.error());
    }
    const auto stamp = file_name_stamp(taken);
    const auto name = paths::file_name(path).value_or("settings.json");
    // Names run "<stamp>-settings.json", "<stamp>-1-settings.json" and so on. Any failure but a
    // taken name ends the search.
    for (int taken = 0;; ++taken) {
        const auto number = taken > 0 ? fmt::format("-{}", taken) : "";
        auto backup = folder / fmt::format("{}{}-{}", stamp, number, name);
        const auto written = write_new_file(backup, text, permissions_like(path));
        if (written) return backup;
        if (written.error().code != EEXIST) {
            return fail("could not write backup {}: {}", backup, written.error());
        }
    }
}

Result<void> replace_settings_file(const Path& path, std::string_view text) {
    // Replacing `path` itself would put a plain file where the link was.
    const auto target = TRY(resolve_symlinks(path));
    return files::replace(target, text, permissions_like(target));
}

Result<void> write_settings_json(const Path& path, const json::Object& settings) {
    return replace_settings_file(path, json::to_pretty_text(json::Value(settings)) + '\n');
}

}  // namespace pelko::hook_files
