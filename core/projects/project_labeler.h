#pragma once

#include <string>
#include <unordered_map>

#include "core/projects/project_index.h"

namespace pelko::projects {

/// Gives many chats their projects, and looks at each of their folders only once.
class ProjectLabeler {
public:
    /// Without an index, chats keep the project that they have.
    explicit ProjectLabeler(const ProjectIndex* index) : index_(index) {}

    /// `apply_project_index` with the root of the chat's folder. True when the chat changed.
    bool label(SessionSummary& chat);

    const ProjectRoot& root_of(const std::string& folder) { return known(folder).root; }

private:
    struct KnownFolder {
        ProjectRoot root;
        /// Of every chat there about which its agent says nothing.
        std::optional<ProjectLabel> usual_label;
    };

    KnownFolder& known(const std::string& folder);

    const ProjectIndex* index_;
    std::unordered_map<std::string, KnownFolder> folders_;
};

}  // namespace pelko::projects
