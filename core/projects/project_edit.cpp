/*
 * Applies one edit to the user's project records in the index. The kind of edit picks an `apply`
 * overload, which makes its checks before it touches the records.
 */
#include "core/projects/project_edit.h"

#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/projects/folder_key.h"

namespace pelko::projects {
namespace {

Result<std::string> validate_project_name(std::string_view name) {
    if (text::is_blank(name)) return fail("Enter a project name.");
    return std::string(text::trim(name));
}

Result<void> apply(ProjectIndex& index, const AddProject& add) {
    if (!add.folder.starts_with('/') || !files::is_folder(add.folder)) {
        return fail("Choose an existing folder.");
    }
    const auto found = find_project_root(add.folder);
    // In a worktree the record takes the root that was found, so two worktrees of one root cannot
    // become two projects.
    const auto folder = folder_key(found.worktree ? *found.root : add.folder);
    if (paths::real_path(folder) == paths::real_path(index.home_folder)) {
        return fail("Choose a folder other than your home folder.");
    }
    // A folder that an agent has named counts as taken, even without a record.
    if (index.root_names.contains(folder) || project_in_folder(index.project_records, folder)) {
        return fail("This folder is already a project.");
    }
    auto name = TRY(validate_project_name(add.name));
    index.project_records.push_back({new_record_id("project"), std::move(name), folder});
    return {};
}

Result<void> apply(ProjectIndex& index, const RenameProject& rename) {
    auto* record = find_by(index.project_records, rename.id, &ProjectRecord::id);
    if (!record) return fail("Project not found.");
    // `TRY` returns before the assignment, so a blank name leaves the old one in place.
    record->name = TRY(validate_project_name(rename.name));
    return {};
}

Result<void> apply(ProjectIndex& index, const RemoveProject& remove) {
    // An unknown id removes nothing and still succeeds, unlike in a rename.
    std::erase_if(index.project_records,
                  [&](const auto& record) { return record.id == remove.id; });
    return {};
}

}  // namespace

Result<void> apply_project_edit(ProjectIndex& index, const ProjectEdit& edit) {
    return std::visit([&](const auto& change) { return projects::apply(index, change); }, edit);
}

}  // namespace pelko::projects
