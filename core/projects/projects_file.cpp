/*
 * Keeps the list of projects as one JSON file in the data folder, read and written whole.
 */
#include "core/projects/projects_file.h"

#include "base/data_file.h"
#include "base/json/form.h"

namespace pelko::projects {

constexpr std::string_view projects_file_name = "projects.json";

json::Form json_form(json::Tag<ProjectRecord>) {
    return json::record("ProjectRecord", json::required("id", &ProjectRecord::id),
                        json::required("name", &ProjectRecord::name),
                        json::required("folder", &ProjectRecord::folder));
}

Result<std::vector<ProjectRecord>> load_projects_file(const Path& data_folder) {
    const auto content = read_data_bytes(data_folder / projects_file_name);
    if (content) return json::from_text<std::vector<ProjectRecord>>(*content);
    // Only a missing file means that there are no projects. Other failures go to the caller, who
    // might otherwise take an unreadable list for an empty one and save over it.
    if (content.error().is_not_found()) return {};
    return std::unexpected(content.error());
}

Result<void> save_projects_file(const Path& data_folder,
                                const std::vector<ProjectRecord>& records) {
    if (write_file_atomic(data_folder / projects_file_name, json::to_pretty_text(records)))
        return {};
    // The caller gets this fixed text in place of the cause.
    return fail("Could not save projects.");
}

}  // namespace pelko::projects
