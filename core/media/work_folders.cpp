/*
 * Makes private copies of opened files for other applications, and removes them when they are old.
 * `copy_for_viewer` makes a new folder, fills it from the open descriptor and keeps it only if the
 * source proves unchanged. No list of the folders is kept: the sweep knows them by name and age,
 * so how they are named and how they are recognized must change together.
 */
#include "core/media/work_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/environment.h"
#include "base/ids.h"
#include "base/system_call.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::media {
namespace {

constexpr std::string_view folder_prefix = "pelko-open-";
// Written as 32 hex digits, the length that `is_copy_folder` asks for.
constexpr size_t token_bytes = 16;
constexpr auto copy_lifetime = std::chrono::days(7);
constexpr size_t chunk_bytes = 1 << 20;

/// A name that is taken is tried again under another, a few times.
Result<Path> create_unique_temp_dir(const Path& parent) {
    constexpr int tries = 8;
    for (int tried = 0; tried < tries; ++tried) {
        Path folder = parent / (std::string(folder_prefix) + to_hex(random_bytes(token_bytes)));
        const auto made = system_call([&] { return mkdir(folder.c_str(), 0700); });
        if (made) return folder;
        // Only a taken name is worth another try. Other errors, such as a missing parent, would
        // come again.
        if (made.error().code != EEXIST) return fail("could not create temp dir: {}", made.error());
    }
    return fail("could not allocate unique temp dir");
}

Result<void> write_copy(const OpenedMedia& media, const Path& target) {
    // Mode 0400 binds later openings; this descriptor can still write.
    const auto copy = TRY(files::open(target, O_WRONLY | O_CREAT | O_EXCL, 0400));
    // A file of 2.5 MiB takes three rounds, at 0, 1 and 2 MiB.
    for (std::uint64_t offset = 0; offset < media.size; offset += chunk_bytes) {
        TRY(files::write_all(copy, TRY(files::read_at(media.file, offset, chunk_bytes))));
    }
    return {};
}

bool is_copy_folder(const files::Entry& entry) {
    const auto token = text::strip_prefix(entry.name, folder_prefix).value_or("");
    return entry.kind == files::Kind::Folder && token.size() == 2 * token_bytes &&
           std::ranges::all_of(token, text::is_ascii_hex_digit);
}

}  // namespace

Path system_temp_folder() {
    return text::non_empty(environment_variable("TMPDIR")).value_or("/tmp");
}

Result<Path> copy_for_viewer(const OpenedMedia& media, const Path& parent) {
    const Path folder = TRY(create_unique_temp_dir(parent));
    // Every return from here on removes the folder, until `dismiss` is called.
    Finally discard([&] { (void)files::remove_tree(folder); });

    Path copy = folder / media.name;
    if (!write_copy(media, copy)) return fail(unreadable_text);
    // Must follow the copying, or a change made during it would go unnoticed.
    const auto status = files::status(media.file);
    if (!status) return fail(unreadable_text);
    if (media_version_tag(*status) != media.version) return fail("This file has changed.");
    discard.dismiss();
    return copy;
}

void sweep_media_temp_dirs(const Path& parent) {
    for (const auto& entry : files::entries(parent)) {
        if (!is_copy_folder(entry)) continue;
        const auto status = files::link_status(entry.path);
        // Reading a copy does not renew the folder's time. If the status cannot be had, the folder
        // stays for a later sweep.
        if (status && wall_now() - status->modified >= copy_lifetime) {
            (void)files::remove_tree(entry.path);
        }
    }
}

}  // namespace pelko::media
