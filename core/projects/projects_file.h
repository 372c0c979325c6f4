#pragma once

#include <string>
#include <vector>

#include "base/json/tag.h"
#include "base/paths.h"
#include "base/result.h"

namespace pelko::projects {

/// A folder that the user has named.
struct ProjectRecord {
    std::string id;
    std::string name;
    std::string folder;
    bool operator==(const ProjectRecord&) const = default;
};

json::Form json_form(json::Tag<ProjectRecord>);

/// The user's projects in the order in which they were added; none without the file.
Result<std::vector<ProjectRecord>> load_projects_file(const Path& data_folder);

Result<void> save_projects_file(const Path& data_folder, const std::vector<ProjectRecord>& records);

}  // namespace pelko::projects
