/*
 * Decides which project a chat belongs to, from the user's records and from what the agents say. A
 * name that an agent gives the chat itself comes first; without one, the climb goes from the
 * chat's folder upwards until a record or an agent's name turns up. Folders are compared by
 * `folder_key`, so a raw path has to pass through it before a lookup. The label is then written to
 * the chat along with its worktree.
 */
#include "core/projects/project_index.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/projects/folder_key.h"

namespace pelko::projects {
namespace {

constexpr std::string_view system_temp_folders[] = {
    "/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp", "/var/folders", "/private/var/folders"};

// Takes the first component below `dated_folders`, adds midnight and asks whether that parses as a
// time. The folder itself is ruled out first, because `substr` would throw with nothing after it.
bool is_in_dated_folder(std::string_view key, std::string_view dated_folders) {
    if (!key_is_inside(key, dated_folders) || key == dated_folders) return false;
    const auto below = key.substr(dated_folders.size() + 1);
    return parse_rfc3339(fmt::format("{}T00:00:00Z", below.substr(0, below.find('/')))).has_value();
}

/// Where a chat works, with the folders as keys.
struct Place {
    std::string folder;
    std::string root;                       ///< The folder itself when there is no other.
    std::optional<std::string> shown_root;  ///< What the chat carries as its project root.
    bool root_is_checkout;                  ///< No project is sought above it.
    bool in_worktree;
    bool home_like;
};

Place place_of(const ProjectIndex& index, std::string_view folder, const ProjectRoot& found) {
    Place place{.folder = folder_key(folder), .in_worktree = found.worktree.has_value()};
    // A home folder that is kept in git does not make everything in it one project.
    const bool has_root = found.root && folder_key(*found.root) != index.home_folder;
    // The root is shown where it differs from the chat's folder. An empty one is passed on too,
    // since it bars a project by folder, but `root` then falls back to the folder.
    if (has_root && (found.root->empty() || *found.root != folder)) place.shown_root = found.root;
    place.root = has_root && !found.root->empty() ? folder_key(*found.root) : place.folder;
    place.root_is_checkout = has_root || found.is_top;
    place.home_like = place.folder == index.home_folder || !parent_key(place.folder);
    return place;
}

// `lower_name` must already be in lower case.
bool agents_call(const ProjectIndex& index, std::string_view key, std::string_view lower_name) {
    const auto* names = lookup(index.root_names, key);
    return names && std::ranges::any_of(names->all, [&](const std::string& name) {
               return text::to_lower(name) == lower_name;
           });
}

/// A Codex section is only a heading: it has a folder where that folder goes by the same name.
std::optional<std::string> section_root(const ProjectIndex& index, const Place& place,
                                        std::string_view section) {
    // Gives the shown root where the section bears the root's name, nothing where only the chat's
    // own folder goes by it, and otherwise an empty root: a name without a folder.
    const auto name = text::to_lower(text::trim(section));
    if (agents_call(index, place.root, name) ||
        text::to_lower(last_path_component(place.root)) == name) {
        return place.shown_root;
    }
    if (!place.in_worktree && agents_call(index, place.folder, name)) return std::nullopt;
    return "";
}

ProjectLabel label_by_folder(const ProjectIndex& index, const Place& place, bool use_agent_names) {
    // A worktree may lie far from its root, so the climb then starts at the root. At each level a
    // record beats an agent's name, but a nearer name beats a record further up.
    std::optional<std::string_view> key = place.in_worktree ? place.root : place.folder;
    for (; key; key = parent_key(*key)) {
        const auto found_at = [&] {
            return *key == place.folder ? std::nullopt : std::optional<std::string>(*key);
        };
        if (const auto* record = project_in_folder(index.project_records, *key)) {
            return {record->name, found_at(), false};
        }
        if (const auto* names = use_agent_names ? lookup(index.root_names, *key) : nullptr) {
            // The agents disagree about this folder, so the chat gets no project rather than one
            // from further up.
            if (!names->agreed) break;
            return {*names->agreed, found_at(), true};
        }
        // Checked after the root has had its turn: in a checkout "/r", a chat in "/r/a" tries
        // "/r/a" and "/r", but not "/".
        if (*key == place.root && place.root_is_checkout) break;
    }
    return {.project_root = place.in_worktree ? place.shown_root : std::nullopt};
}

template <class Chat>
bool skips_git_lookup(const Chat& chat) {
    // True only for a root that is present and empty; an unset one does not equal "".
    return chat.agent == AgentKind::Antigravity && chat.project_root == "";
}

template <class Chat>
bool set_project_of(Chat& chat, const ProjectLabel& label, const ProjectRoot& root) {
    // `std::tie` holds references, so the assignment to `current` below writes all four fields of
    // the chat.
    auto current = std::tie(chat.project, chat.project_root, chat.project_native, chat.worktree);
    const auto wanted =
        std::tie(label.project, label.project_root, label.project_native, root.worktree);
    if (current == wanted) return false;
    current = wanted;
    return true;
}

template <class Chat>
bool apply_to_chat(const ProjectIndex& index, Chat& chat, const ProjectRoot& found) {
    // The chat's own worktree is handed back in, so that it stays as it is.
    const auto root = skips_git_lookup(chat) ? ProjectRoot{"", chat.worktree} : found;
    return set_project_of(chat, project_for_folder(index, chat.agent, chat.id, chat.cwd, root),
                          root);
}

const std::string* assigned_name(const ProjectIndex& index, AgentKind agent, std::string_view id) {
    const auto* names = lookup(index.chat_projects, agent);
    return names ? lookup(*names, id) : nullptr;
}

}  // namespace

bool same_projects(const ProjectIndex& a, const ProjectIndex& b) {
    // `built_at` and the folder settings are left out, so a rebuild that finds the same names
    // counts as equal.
    return a.project_records == b.project_records && a.root_names == b.root_names &&
           a.chat_projects == b.chat_projects && a.section_threads == b.section_threads &&
           a.projectless_threads == b.projectless_threads;
}

void record_root_name(ProjectIndex& index, std::string_view folder, const std::string& name) {
    const auto key = folder_key(folder);
    if (!key.starts_with('/') || key == "/" || key == index.home_folder) return;
    auto& names = index.root_names[key];
    // An empty `all` tells the first name from an earlier disagreement, which also leaves `agreed`
    // unset. After a disagreement, no later name sets it again.
    if (names.all.empty()) {
        names.agreed = name;
    } else if (names.agreed && text::to_lower(*names.agreed) == text::to_lower(name)) {
        // The smaller spelling wins, so the order of calls does not matter: "App" and "app" give
        // "App" either way.
        names.agreed = std::min(*names.agreed, name);
    } else {
        names.agreed.reset();
    }
    names.all.insert(name);
}

void record_codex_alias(ProjectIndex& index, const std::string& chat_id,
                        const std::string& thread_id) {
    // The thread's own entries have to be in the index by now; what is added to them later does
    // not reach the chat.
    if (const auto* name = assigned_name(index, AgentKind::Codex, thread_id)) {
        index.chat_projects[AgentKind::Codex].insert_or_assign(chat_id, *name);
    }
    for (auto* threads : {&index.section_threads, &index.projectless_threads}) {
        if (threads->contains(thread_id)) threads->insert(chat_id);
    }
}

// The result points into `records` and does not outlive a change to that vector.
const ProjectRecord* project_in_folder(const std::vector<ProjectRecord>& records,
                                       std::string_view folder) {
    const auto name = last_path_component(folder);
    const auto found = std::ranges::find_if(records, [&](const ProjectRecord& record) {
        // This runs for every chat of a list, and most records fail the cheap test.
        return record.folder.contains(name) && folder_key(record.folder) == folder_key(folder);
    });
    return found == records.end() ? nullptr : &*found;
}

bool is_temp_folder(const ProjectIndex& index, std::string_view folder) {
    const auto key = folder_key(folder);
    const auto holds_it = [&](std::string_view outer) { return key_is_inside(key, outer); };
    // Holds for these folders themselves, not for what is in them: "Documents" matches,
    // "Documents/app" does not.
    if (parent_key(key) == index.home_folder &&
        is_one_of(last_path_component(key), {"Documents", "Downloads", "Desktop"})) {
        return true;
    }
    return std::ranges::any_of(index.scratch_roots, holds_it) ||
           (!holds_it(index.home_folder) && std::ranges::any_of(system_temp_folders, holds_it)) ||
           is_in_dated_folder(key, index.codex_chats_folder);
}

ProjectLabel project_for_folder(const ProjectIndex& index, AgentKind agent,
                                std::string_view chat_id, std::string_view folder,
                                const ProjectRoot& found) {
    const Place place = place_of(index, folder, found);
    const bool is_codex = agent == AgentKind::Codex;
    const bool projectless = is_codex && index.projectless_threads.contains(chat_id);

    if (const auto* name = assigned_name(index, agent, chat_id)) {
        const bool in_section = is_codex && index.section_threads.contains(chat_id);
        const bool inside_root = key_is_inside(place.folder, place.root);
        // The empty root in the label says that the project has a name but no folder. A chat
        // folder outside its root, as a worktree may be, is judged by the root, so a worktree in a
        // temporary place still keeps its project.
        const bool known_by_name_only =
            (projectless && !in_section) || place.home_like ||
            is_temp_folder(index, inside_root ? place.folder : place.root);
        if (known_by_name_only) return {*name, "", true};
        return {*name, in_section ? section_root(index, place, *name) : place.shown_root, true};
    }
    // Comes after the assigned name, which holds even where the folder is barred.
    if (found.root == "") return {.project_root = ""};
    if (place.home_like) return {};
    // A projectless thread can still fall under a record of the user's, but takes no name from the
    // agents.
    return label_by_folder(index, place, !projectless);
}

bool apply_project_index(const ProjectIndex& index, Session& chat, const ProjectRoot& found) {
    return apply_to_chat(index, chat, found);
}

bool apply_project_index(const ProjectIndex& index, SessionSummary& chat,
                         const ProjectRoot& found) {
    return apply_to_chat(index, chat, found);
}

bool follows_its_folder(const ProjectIndex& index, const SessionSummary& chat) {
    // Has to cover each case where `project_for_folder` looks at more than the folder, or
    // `ProjectLabeler` would share one label between chats that differ.
    return !skips_git_lookup(chat) && !assigned_name(index, chat.agent, chat.id) &&
           !index.projectless_threads.contains(chat.id);
}

bool set_project(SessionSummary& chat, const ProjectLabel& label, const ProjectRoot& found) {
    return set_project_of(chat, label, found);
}

}  // namespace pelko::projects
