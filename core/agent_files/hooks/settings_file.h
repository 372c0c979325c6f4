#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/paths.h"
#include "base/result.h"
#include "base/time.h"

/// Careful changes to files that belong to another program. Every call blocks.
namespace pelko::hook_files {

struct SettingsFile {
    json::Object object;
    std::optional<std::string> text;  ///< As it was read; absent when there is no file.
};

/// A missing or blank file reads as an empty object.
Result<SettingsFile> read_json_object_file(const Path& path);

/// Where a chain of symbolic links ends, whether or not anything is there.
Result<Path> resolve_symlinks(const Path& path);

/// The permissions for a file that replaces or copies this one: its own, or else owner only.
mode_t permissions_like(const Path& path);

/// Keeps a settings file's text in `folder` under a new name that begins with the time `taken`,
/// which the copies of one change share.
Result<Path> backup_settings_file(const Path& path, std::string_view text, const Path& folder,
                                  Timestamp taken);

/// Replaces a file in one step. It keeps its permissions, and a symbolic link stays a link.
Result<void> replace_settings_file(const Path& path, std::string_view text);
Result<void> write_settings_json(const Path& path, const json::Object& settings);

}  // namespace pelko::hook_files
