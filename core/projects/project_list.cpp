/*
 * Builds the project list: chats are sorted, filed into groups and then cut to size. Groups start
 * from the user's records and one catch-all; others appear for names that only an agent gives.
 * Totals and `latest` are set while filing, before the cut, so they cover all chats of a group. A
 * query for a page returns that group alone, without suggestions.
 */
#include "core/projects/project_list.h"

#include <unordered_set>

#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/projects/folder_key.h"

namespace pelko::projects {
namespace {

constexpr uint64_t recent_chats_limit = 50;
constexpr auto suggestion_window = std::chrono::days(30);
constexpr uint64_t chats_for_a_suggestion = 3;
constexpr std::string_view catch_all_id = "";

using Groups = std::map<std::string, ProjectGroup, std::less<>>;
using IdSet = std::unordered_set<std::string>;

bool is_settled(const SessionSummary& chat) {
    return !chat.pinned && !is_active(chat.state);
}

const std::string& key_folder(const SessionSummary& chat) {
    // An empty project root is returned as it is, not replaced by the chat's folder, so a project
    // known only by name gets no folder.
    return chat.project_root ? *chat.project_root : chat.cwd;
}

/// Each chat once, newest first.
std::vector<SessionSummary> newest_first(std::vector<SessionSummary> chats) {
    using Dated = std::pair<std::optional<Timestamp>, SessionSummary*>;
    std::vector<Dated> order;
    // `order` points into `chats`, which must keep its size from here on.
    for (auto& chat : chats) order.emplace_back(parse_rfc3339(chat.last_active), &chat);
    std::ranges::stable_sort(order, [](const Dated& a, const Dated& b) {
        // Only the time has its sides swapped, so times run downwards and, where they are equal,
        // ids run upwards. An unreadable time is an empty optional, less than any other, and goes
        // last.
        return std::tie(b.first, a.second->id) < std::tie(a.first, b.second->id);
    });
    IdSet seen;
    std::vector<SessionSummary> ordered;
    ordered.reserve(chats.size());
    for (const auto& [time, chat] : order) {
        // Of several chats with one id, the newest comes first and is kept.
        if (seen.insert(chat->id).second) ordered.push_back(std::move(*chat));
    }
    return ordered;
}

// The catch-all and each record get a group even without chats; `group_id_of` and
// `suggest_projects` count on finding them.
Groups standing_groups(const ProjectIndex& index) {
    Groups groups{{std::string(catch_all_id), {.name = "Chats"}}};
    for (const auto& record : index.project_records) {
        const auto* names = lookup(index.root_names, folder_key(record.folder));
        groups[record.id] = {.id = record.id,
                             .name = record.name,
                             .folder = record.folder,
                             .native_name = names ? names->agreed : std::nullopt,
                             .editable = true};
    }
    return groups;
}

std::string group_id_of(const ProjectIndex& index, const Groups& groups,
                        const SessionSummary& chat) {
    if (chat.project.empty()) return std::string(catch_all_id);
    const auto folder = folder_key(key_folder(chat));
    for (const auto& record : index.project_records) {
        if (folder_key(record.folder) != folder) continue;
        const auto& native_name = groups.at(record.id).native_name;
        // A chat whose project comes from an agent joins the record only if the agents agree on a
        // name for that folder and it is the chat's own. Otherwise it goes to a group for its
        // name.
        if (!chat.project_native ||
            (native_name && text::equals_ignoring_ascii_case(*native_name, chat.project))) {
            return record.id;
        }
    }
    return "native:" + text::to_lower(chat.project);
}

void file_chat(ProjectGroup& group, SessionSummary chat) {
    // Relies on chats arriving newest first: the first one filed dates the group.
    if (group.total++ == 0) group.latest = chat.last_active;
    if (const auto& folder = key_folder(chat); !folder.empty() && group.id != catch_all_id) {
        // A group without a folder takes that of its newest chat that has one. Other folders
        // become workspaces, each listed once.
        if (group.folder.empty()) group.folder = folder;
        if (folder != group.folder && !contains(group.workspaces, folder)) {
            group.workspaces.push_back(folder);
        }
    }
    if (!chat.started_by) {
        group.waiting += chat.state == SessionState::NeedsYou;
        group.working += chat.state == SessionState::Working;
    }
    group.sessions.push_back(std::move(chat));
}

bool lies_in_a_worktree(std::string_view key) {
    // Starts one level up, so a ".git" file in the folder itself does not count.
    for (auto above = parent_key(key); above; above = parent_key(*above)) {
        if (files::is_file(Path(*above) / ".git") && find_project_root(*above).root) return true;
    }
    return false;
}

bool could_be_a_project(const ProjectIndex& index, const std::string& folder) {
    const auto key = folder_key(folder);
    // The climb in `lies_in_a_worktree` comes last, because it goes to the disk at each level.
    return key.starts_with('/') && files::exists(Path(key) / ".git") && key != index.home_folder &&
           !is_temp_folder(index, key) && !key_is_inside(key, index.codex_chats_folder) &&
           !key_is_inside(key, index.home_folder + "/Downloads") &&
           !index.root_names.contains(key) && !project_in_folder(index.project_records, key) &&
           !lies_in_a_worktree(key);
}

std::vector<ProjectSuggestion> suggest_projects(const ProjectIndex& index, const Groups& groups) {
    const auto cutoff = wall_now() - suggestion_window;
    std::map<std::string_view, uint64_t> by_folder;
    for (const auto& chat : groups.find(catch_all_id)->second.sessions) {
        // An unreadable time is an empty optional, which is below the cutoff.
        const bool is_recent = parse_rfc3339(chat.last_active) >= cutoff;
        if (is_recent && !key_folder(chat).empty()) ++by_folder[chat.cwd];
    }
    std::map<std::string, uint64_t> by_checkout;
    // Chats in different folders of one checkout add up: two in "/r/a" and one in "/r/b" give "/r"
    // the three that a suggestion needs.
    for (const auto& [folder, count] : by_folder) {
        by_checkout[find_project_root(folder).root.value_or(std::string(folder))] += count;
    }
    std::vector<ProjectSuggestion> suggestions;
    for (const auto& [folder, count] : by_checkout) {
        if (count >= chats_for_a_suggestion && could_be_a_project(index, folder) &&
            !contains(groups | std::views::values, folder, &ProjectGroup::folder)) {
            suggestions.push_back({folder, count});
        }
    }
    std::ranges::stable_sort(suggestions, std::greater{}, &ProjectSuggestion::count);
    return suggestions;
}

void keep_page(std::vector<SessionSummary>& chats, const ProjectPage& page, uint64_t limit) {
    // Filtering comes first, so that the offset and limit count settled chats only. An offset past
    // the end leaves an empty page.
    if (page.settled) std::erase_if(chats, std::not_fn(is_settled));
    chats.erase(chats.begin(), chats.begin() + std::min<uint64_t>(page.offset, chats.size()));
    if (chats.size() > limit) chats.resize(limit);
}

void trim_settled(std::vector<SessionSummary>& chats, uint64_t limit, const IdSet& recent) {
    uint64_t settled = 0;
    std::erase_if(chats, [&](const SessionSummary& chat) {
        // Recent chats are spared but still use up the limit, since `settled` rises before they
        // are looked up. With a limit of 2, the third settled chat goes unless it is recent;
        // pinned and active ones stay.
        return is_settled(chat) && ++settled > limit && !recent.contains(chat.id);
    });
}

}  // namespace

ProjectSnapshot project_list(const ProjectIndex& index, std::vector<SessionSummary> chats,
                             const ProjectQuery& query) {
    Groups groups = standing_groups(index);
    IdSet recent;
    for (auto& chat : newest_first(std::move(chats))) {
        // Collects the newest ids across all groups, so a chat can be recent here and still be far
        // down in its own group.
        if (recent.size() < std::min(query.recent, recent_chats_limit)) recent.insert(chat.id);
        const auto id = group_id_of(index, groups, chat);
        if (!groups.contains(id)) groups[id] = {.id = id, .name = chat.project};
        file_chat(groups[id], std::move(chat));
    }

    ProjectSnapshot snapshot{.home = index.home_folder};
    if (query.page) {
        // An id without a group gives a snapshot with no groups.
        if (auto* group = lookup(groups, query.page->id)) {
            keep_page(group->sessions, *query.page, query.limit);
            snapshot.groups.push_back(std::move(*group));
        }
        return snapshot;
    }
    // Has to run before the loop below, which trims the chats that it counts and moves the groups
    // away.
    snapshot.suggestions = suggest_projects(index, groups);
    for (auto& [id, group] : groups) {
        trim_settled(group.sessions, query.limit, recent);
        snapshot.groups.push_back(std::move(group));
    }
    // In descending order the `false` of the catch-all puts it last. The others go by `latest`,
    // compared as text, so groups without chats follow those that have some.
    std::ranges::stable_sort(snapshot.groups, std::greater{}, [](const ProjectGroup& group) {
        return std::pair(group.id != catch_all_id, std::string_view(group.latest));
    });
    return snapshot;
}

}  // namespace pelko::projects
