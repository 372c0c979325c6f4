#pragma once

#include <vector>

#include "core/projects/project_index.h"
#include "core/records/projects.h"

namespace pelko::projects {

/// Files the chats under their projects, trims each group as the query asks, and suggests the
/// checkouts in which the user often works without a project. Looks at the file system for these.
ProjectSnapshot project_list(const ProjectIndex& index, std::vector<SessionSummary> chats,
                             const ProjectQuery& query);

}  // namespace pelko::projects
