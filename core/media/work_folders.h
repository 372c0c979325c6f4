#pragma once

#include "core/media/opening.h"

/// Another application never gets a file's own path, which may name something else by the time it
/// looks. It gets a copy in a private folder, which stays for it to read and is swept up later.
namespace pelko::media {

Path system_temp_folder();

/// A read-only copy under the file's own name, in a new folder inside `parent`. A failure, such as
/// a file that changed since it was opened, leaves nothing behind.
Result<Path> copy_for_viewer(const OpenedMedia& media, const Path& parent);

/// Removes the folders of such copies that are a week old.
void sweep_media_temp_dirs(const Path& parent);

}  // namespace pelko::media
