#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project_index.h"

namespace pelko::projects {

struct ProjectSources {
    Path home;
    Path data_folder;
    Path codex_home;
    Path gemini_home;
    std::vector<Path> claude_desktop_data_folders;
    bool read_codex = true;
    bool read_antigravity = true;
};

/// Builds the index from the user's projects and the agents' own stores, which it only reads. A
/// source that cannot be read or understood adds nothing.
ProjectIndex import_agent_projects(const ProjectSources& sources);

/// The trimmed text, if it is fit to name a project: not a path, an address or a long text.
std::optional<std::string> valid_native_name(std::optional<std::string_view> text);

}  // namespace pelko::projects
