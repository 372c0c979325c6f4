#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "core/records/file_ref.h"

/// The one gate between a path that an agent wrote and the bytes of that file. It takes the path
/// for hostile, and judges it as written, as normalised and as the kernel knows it.
namespace pelko::media {

/// Each list holds its folders both as they were given and with their links resolved.
struct MediaRoots {
    /// What "~" stands for.
    std::optional<Path> user_home;
    std::vector<Path> home_folders;
    /// Pelko's own. Nothing in them is ever shown.
    std::vector<Path> data_folders;
    std::vector<Path> temp_folders;
    /// Where Antigravity keeps what it makes for a conversation.
    std::vector<Path> brain_folders;
};

/// The roots for these folders, and for this process's home and temporary folders.
MediaRoots media_roots(const Path& user_home, const Path& data_home, const Path& gemini_home);

/// As what a file is asked for, and on what grounds.
struct Access {
    FileKind kind = FileKind::Image;
    /// Of the chat that named the file. It may begin with "~", and is empty when there is none.
    std::string working_folder;
    /// The agent pointed at the file on purpose, by its full path.
    bool from_agent = false;
    /// Outside the working folder, this page and nothing else may be shown.
    std::optional<Path> pinned;
};

/// Whether the file may be shown. `real` is `written` with its links resolved; it need not exist.
bool media_path_allowed(const MediaRoots& roots, const Access& access, const Path& written,
                        const Path& real);

/// The same for the path that the kernel reports of an open file, which is taken as it is: asking
/// the disk again would judge whatever has the name by now.
bool open_path_allowed(const MediaRoots& roots, const Access& access, const Path& path);

}  // namespace pelko::media
