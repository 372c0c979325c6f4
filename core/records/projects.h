#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "core/records/agent.h"
#include "core/records/session.h"

namespace pelko::inline records {

/// A project with its chats.
struct ProjectGroup {
    std::string id;
    std::string name;
    std::string folder;
    std::optional<std::string> native_name;  ///< The name by which the agents know it.
    std::vector<std::string> workspaces;     ///< Further folders that belong to it.
    bool editable = false;
    std::uint64_t total = 0;
    std::uint64_t waiting = 0;
    std::uint64_t working = 0;
    std::string latest;                    ///< The last activity of its newest chat.
    std::vector<SessionSummary> sessions;  ///< May be fewer than `total`.
    bool operator==(const ProjectGroup&) const = default;
};

struct ProjectSuggestion {
    std::string folder;
    std::uint64_t count = 0;
    bool operator==(const ProjectSuggestion&) const = default;
};

/// The answer to a `ProjectQuery`.
struct ProjectSnapshot {
    std::vector<std::string> excluded;  ///< The chats that are kept out of every group.
    std::vector<ProjectGroup> groups;
    std::vector<ProjectSuggestion> suggestions;
    std::string home;
    bool operator==(const ProjectSnapshot&) const = default;
};

/// A further page of one group's chats.
struct ProjectPage {
    std::string id;
    std::uint64_t offset = 0;
    bool settled = false;  ///< Of its settled chats only: neither pinned nor active.
    bool operator==(const ProjectPage&) const = default;
};

struct ProjectQuery {
    std::string query;
    std::optional<AgentKind> agent;
    std::uint64_t limit = 0;   ///< Settled chats for each group, or the size of the page.
    std::uint64_t recent = 0;  ///< So many of the newest chats are listed beyond the limit.
    std::optional<ProjectPage> page;
    bool operator==(const ProjectQuery&) const = default;
};

struct AddProject {
    std::string folder;
    std::string name;
    bool operator==(const AddProject&) const = default;
};

struct RenameProject {
    std::string id;
    std::string name;
    bool operator==(const RenameProject&) const = default;
};

struct RemoveProject {
    std::string id;
    bool operator==(const RemoveProject&) const = default;
};

using ProjectEdit = std::variant<AddProject, RenameProject, RemoveProject>;

json::Form json_form(json::Tag<ProjectGroup>);
json::Form json_form(json::Tag<ProjectSuggestion>);
json::Form json_form(json::Tag<ProjectSnapshot>);
json::Form json_form(json::Tag<ProjectPage>);
json::Form json_form(json::Tag<ProjectQuery>);
json::Form json_form(json::Tag<ProjectEdit>);

}  // namespace pelko::inline records
