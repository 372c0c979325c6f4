#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.h"
#include "core/media/policy.h"

/// Opening a file to show it. Every error is a sentence for the user, and none tells why the policy
/// or the search for secrets refused.
namespace pelko::media {

inline constexpr char not_available_text[] = "File is not available.";
inline constexpr char unreadable_text[] = "File could not be read.";

/// A file that has passed every check. Read it through `file`, and never by its path again.
struct OpenedMedia {
    std::string id;
    /// As the kernel reports it of the open file.
    Path path;
    std::string name;
    FileKind kind = FileKind::Image;
    std::string mime;
    std::uint64_t size = 0;
    std::string version;
    /// The `media_path_key` of the path, which a `FileRef` has as its path tag.
    std::string key;
    /// The PATH in which the media tools are sought.
    std::string tool_path;
    /// At its start. Nothing in this folder moves it.
    Descriptor file;
};

/// Opens the file if the policy allows both its path and the file that the path led to, and its
/// content is what `access.kind` says. The id and the tool path are left to the caller.
Result<OpenedMedia> open_media_file(const MediaRoots& roots, const Access& access, const Path& path,
                                    std::string_view salt);

struct RegularFile {
    Descriptor file;
    files::Status status;
};

/// Does not follow a final link, and does not wait for a pipe.
Result<RegularFile> open_regular_file(const Path& path);

/// The file's MIME type, if its name, size and content fit the kind and it holds no secret.
Result<std::string> check_content(const RegularFile& opened, const Path& path, FileKind kind);

/// The last component as valid UTF-8; empty when the path ends in no name.
std::string media_file_name(const Path& path);

/// "<size>-<Unix milliseconds of the last change>"
std::string media_version_tag(const files::Status& status);

/// Stands for the path on other devices without telling it: 32 hexadecimal digits.
std::string media_path_key(std::string_view salt, const Path& path);

}  // namespace pelko::media
