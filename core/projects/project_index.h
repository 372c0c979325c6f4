#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/projects/project_root.h"
#include "core/projects/projects_file.h"
#include "core/records/session.h"

namespace pelko::projects {

/// What the agents call one folder.
struct RootNames {
    std::optional<std::string> agreed;  ///< None when they disagree by more than letter case.
    std::set<std::string> all;
    bool operator==(const RootNames&) const = default;
};

/// All that is known about projects: the user's own, and those that the agents keep. Folders are
/// held as their `folder_key`. It is shared read-only once built, and nothing here reads files.
struct ProjectIndex {
    std::string home_folder;
    std::vector<std::string> scratch_roots;  ///< Nothing inside these is a project.
    std::string codex_chats_folder;          ///< Its sub-folders named by a date are temporary.
    Instant built_at;

    std::vector<ProjectRecord> project_records;
    std::map<std::string, RootNames, std::less<>> root_names;
    /// The name under which an agent files a chat, by agent and chat id.
    std::map<AgentKind, std::map<std::string, std::string, std::less<>>> chat_projects;
    /// Codex threads whose name above is that of a sidebar section, not of a project.
    std::set<std::string, std::less<>> section_threads;
    /// Codex threads that the user marked as having no project.
    std::set<std::string, std::less<>> projectless_threads;
};

/// Whether both would give every chat the same project.
bool same_projects(const ProjectIndex& a, const ProjectIndex& b);

/// Notes that an agent calls the folder by that name. The home folder and "/" take no name.
void record_root_name(ProjectIndex& index, std::string_view folder, const std::string& name);

/// Makes a chat share what Codex says about the thread that it stands for.
void record_codex_alias(ProjectIndex& index, const std::string& chat_id,
                        const std::string& thread_id);

/// The first of the user's projects in exactly that folder, or null.
const ProjectRecord* project_in_folder(const std::vector<ProjectRecord>& records,
                                       std::string_view folder);

/// Whether the folder is a place for scratch work, which never makes a project.
bool is_temp_folder(const ProjectIndex& index, std::string_view folder);

struct ProjectLabel {
    std::string project;  ///< Empty for none.
    /// The project's folder where it is not the chat's own; empty for one known only by name.
    std::optional<std::string> project_root;
    bool project_native = false;  ///< It comes from an agent, not from the user's projects.
    bool operator==(const ProjectLabel&) const = default;
};

/// The project of a chat that works in `folder`, whose `find_project_root` is `found`. A root that
/// is present and empty keeps the folder from giving the chat a project.
ProjectLabel project_for_folder(const ProjectIndex& index, AgentKind agent,
                                std::string_view chat_id, std::string_view folder,
                                const ProjectRoot& found);

/// Sets the chat's project, project root, worktree and native flag, given the `find_project_root`
/// of its folder. An Antigravity chat with an empty project root stays out of the git lookup.
/// True when any of the four changed.
bool apply_project_index(const ProjectIndex& index, Session& chat, const ProjectRoot& found);
bool apply_project_index(const ProjectIndex& index, SessionSummary& chat, const ProjectRoot& found);

/// Whether the chat's folder alone decides its project, so that such chats can share one label.
bool follows_its_folder(const ProjectIndex& index, const SessionSummary& chat);
bool set_project(SessionSummary& chat, const ProjectLabel& label, const ProjectRoot& found);

}  // namespace pelko::projects
