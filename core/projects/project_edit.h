#pragma once

#include "base/result.h"
#include "core/projects/project_index.h"
#include "core/records/projects.h"

namespace pelko::projects {

/// Adds, renames or removes one of the index's project records. A refused edit changes nothing.
Result<void> apply_project_edit(ProjectIndex& index, const ProjectEdit& edit);

}  // namespace pelko::projects
