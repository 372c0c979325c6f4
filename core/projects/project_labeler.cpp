/*
 * Keeps the root and the usual label of each folder for as long as the labeler lives, so later
 * changes on disk are not noticed.
 */
#include "core/projects/project_labeler.h"

namespace pelko::projects {

bool ProjectLabeler::label(SessionSummary& chat) {
    if (!index_) return false;
    auto& [root, usual_label] = known(chat.cwd);
    if (!follows_its_folder(*index_, chat)) return apply_project_index(*index_, chat, root);
    // The first chat that follows its folder fills this for the others.
    if (!usual_label)
        usual_label = project_for_folder(*index_, chat.agent, chat.id, chat.cwd, root);
    return set_project(chat, *usual_label, root);
}

ProjectLabeler::KnownFolder& ProjectLabeler::known(const std::string& folder) {
    const auto [entry, is_new] = folders_.try_emplace(folder);
    if (is_new) entry->second.root = find_project_root(folder);
    return entry->second;
}

}  // namespace pelko::projects
