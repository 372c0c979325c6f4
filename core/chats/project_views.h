#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/records/folder.h"
#include "core/records/projects.h"
#include "core/state/core.h"

namespace pelko::chats {

/// The chat list, grouped by project.
ProjectSnapshot core_project_snapshot(Core& core, const ProjectQuery& query);

/// Changes the user's projects and files every chat anew. A refused edit changes nothing, and a
/// projects file that cannot be read is never overwritten.
Result<void> core_edit_project(Core& core, const ProjectEdit& edit);

/// Reads the projects again once the index is some seconds old. The caller holds the refresh gate.
void refresh_stale_project_index(Core& core);

/// The checkouts and folders in which the user worked last, for starting a chat in. A `preferred`
/// folder that exists comes first, as it was spelled.
std::vector<Folder> core_recent_folders(Core& core,
                                        const std::optional<std::string>& preferred = std::nullopt);

}  // namespace pelko::chats
