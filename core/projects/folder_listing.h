#pragma once

#include <optional>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "core/records/folder.h"

namespace pelko::projects {

/// One step of browsing for a working folder: the sub-folders of `folder`, or of the home folder
/// when none is named. Shows nothing outside the home folder, and nothing hidden.
Result<FolderListing> list_folders(const Path& home, std::optional<std::string_view> folder);

/// The path with a leading "~" or "~/" standing for the home folder.
Path expand_home(std::string_view path, const Path& home);

}  // namespace pelko::projects
