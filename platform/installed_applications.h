#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/paths.h"

/// What the desktop lists as installed applications, for programs that Pelko opens or looks for.
namespace pelko::platform {

/// The folders in which the desktop keeps shared data, the user's own first: `data_home` (else
/// ".local/share" in the home), then those of `data_dirs`, a colon-separated list (else the usual
/// system ones). Relative entries are left out.
std::vector<Path> data_folders(const Path& user_home, const std::optional<Path>& data_home,
                               std::optional<std::string_view> data_dirs);

/// The first entry, not hidden, in one of the folders' "applications" that starts a program of
/// that file name. An entry in an earlier folder stands for a later one of the same name, so that a
/// user's hidden copy removes the system's. Reads the disk.
std::optional<Path> application_entry(std::span<const Path> data_folders, std::string_view program);

/// The program that an entry's Exec line starts, past any `env` and its settings; nothing when the
/// text is no application entry or names none.
std::optional<std::string> entry_program(std::string_view entry_text);

}  // namespace pelko::platform
