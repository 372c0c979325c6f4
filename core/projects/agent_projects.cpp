/*
 * Gathers the names that the user and the coding agents have given to projects into one
 * ProjectIndex, both for folders and for single chats. import_agent_projects first fills in the
 * folder keys and the user's own records, then runs the importers one after another over the same
 * index. For Codex the order matters: chat names from the database stand against those from the
 * settings, and folder labels fill only roots that still have no name. Text from an agent's store
 * must pass valid_native_name before it serves as a name.
 */
#include "core/projects/agent_projects.h"

#include "base/clock.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/projects/folder_key.h"

namespace pelko::projects {
namespace {

// How long a read waits on a lock held by a running agent; after that it fails, which here reads
// as no rows.
constexpr auto busy_timeout = 50ms;
constexpr size_t name_limit_bytes = 1024;
// Bounds only the JSON file, at 16 * 1024 * 1024 = 16777216 bytes; settings from the database are
// bounded value by value in their query.
constexpr uint64_t global_state_limit_bytes = 16 << 20;

constexpr std::string_view codex_roots_query =
    "SELECT r.path, p.name FROM project_roots r JOIN projects p ON r.project_id = p.id";
constexpr std::string_view codex_threads_query =
    "SELECT t.id, p.name FROM threads t JOIN projects p ON t.project_id = p.id "
    "WHERE t.project_id IS NOT NULL";
// Section names are compared trimmed and without regard to ASCII case, so " pinned " is left out
// like "Pinned".
constexpr std::string_view codex_sections_query =
    "SELECT t.id, s.name FROM threads t JOIN thread_sections s ON t.thread_section_id = s.id "
    "WHERE trim(s.name) <> 'Pinned' COLLATE NOCASE";
// A value over the length limit is left out as a row, and the other settings still arrive.
constexpr std::string_view codex_settings_query =
    "SELECT key, value FROM settings WHERE scope = 'global' AND (key IN ('local-projects', "
    "'thread-project-assignments', 'projectless-thread-ids', 'electron-workspace-root-labels') "
    "OR key LIKE 'electron-owner-value:electron-workspace-root-labels:%') "
    "AND length(value) <= 8388608";
// The last condition leaves out rows whose project text merely repeats the project's id, which is
// no name to show.
constexpr std::string_view antigravity_query =
    "SELECT s.conversation_id, f.project, s.workspace_uris FROM conversations_fts f "
    "JOIN conversation_summaries s ON s.conversation_id = f.conversation_id "
    "WHERE f.chunk_index = -1 AND f.project <> '' AND s.project_id <> '' "
    "AND s.project_id <> 'outside-of-project' AND f.project <> s.project_id";

/// An agent's database, where every failure reads as no rows.
class AgentDatabase {
public:
    explicit AgentDatabase(const Path& path) {
        // Without a file the object stays empty, and each_row then never calls its callback.
        if (!files::is_file(path)) return;
        if (auto opened = sqlite::Database::open(path, busy_timeout))
            database_ = *std::move(opened);
    }

    void each_row(std::string_view sql, const std::function<void(const sqlite::Row&)>& use) const {
        if (database_) std::ignore = database_->query(sql, {}, use);
    }

    /// The rows that begin with a text and a valid project name.
    template <class Use>
    void each_name(std::string_view sql, Use use) const {
        each_row(sql, [&](const sqlite::Row& row) {
            const auto key = row.text(0);
            const auto name = valid_native_name(row.text(1));
            // An unfit name or a null key skips only that row. The row is passed on for callers
            // that need a further column, as the Antigravity import does.
            if (key && name) use(std::string(*key), *name, row);
        });
    }

private:
    std::optional<sqlite::Database> database_;
};

void import_codex_database(ProjectIndex& index, const Path& codex_home) {
    const AgentDatabase database(codex_home / "state_5.sqlite");
    database.each_name(codex_roots_query, [&](const auto& folder, const auto& name, const auto&) {
        record_root_name(index, folder, name);
    });
    database.each_name(codex_threads_query, [&](const auto& id, const auto& name, const auto&) {
        index.chat_projects[AgentKind::Codex][id] = name;
    });
    database.each_name(codex_sections_query, [&](const auto& id, const auto& name, const auto&) {
        index.section_threads.insert(id);
        // Runs after the query for projects and overwrites its entry, so a thread that has both
        // gets the name of its section.
        index.chat_projects[AgentKind::Codex][id] = name;
    });
}

/// The settings of Codex's desktop application, which newer versions keep in a database.
json::Value read_codex_global_state(const Path& codex_home) {
    json::Value state;
    if (const auto path = codex_home / ".codex-global-state.sqlite"; files::is_file(path)) {
        AgentDatabase(path).each_row(codex_settings_query, [&](const sqlite::Row& row) {
            // Each value is JSON text of its own, so one that does not parse costs only its own
            // key.
            auto value = json::parse(row.text(1).value_or(""));
            if (value && row.text(0)) state.set(*row.text(0), *std::move(value));
        });
        // Once the database file exists the JSON file is not consulted, even when no rows came
        // out.
        return state;
    }
    const auto path = codex_home / ".codex-global-state.json";
    const auto status = files::status(path);
    if (!status || status->kind != files::Kind::File || status->size > global_state_limit_bytes) {
        return state;
    }
    return json::parse(files::read(path).value_or("")).value_or(state);
}

void import_codex_local_projects(ProjectIndex& index, const json::Value& state) {
    std::map<std::string, std::string, std::less<>> names_by_id;
    for (const auto& [id, project] : state["local-projects"].members()) {
        const auto name = valid_native_name(project["name"].as_string());
        // A project with an unfit name is left out whole: its roots get no name here, and threads
        // assigned to it find none below.
        if (!name) continue;
        names_by_id[id] = *name;
        for (const auto& root : project["rootPaths"].elements()) {
            record_root_name(index, root.string_or(), *name);
        }
    }
    for (const auto& [thread_id, assignment] : state["thread-project-assignments"].members()) {
        const auto project_id = assignment["projectId"].as_string();
        const auto* name = project_id ? lookup(names_by_id, *project_id) : nullptr;
        if (name && assignment["projectKind"].as_string() == "local") {
            // try_emplace keeps a name that the database import has already given to this thread.
            index.chat_projects[AgentKind::Codex].try_emplace(thread_id, *name);
        }
    }
    for (const auto& thread_id : state["projectless-thread-ids"].elements()) {
        if (const auto id = thread_id.as_string()) index.projectless_threads.emplace(*id);
    }
}

void import_codex_folder_labels(ProjectIndex& index, const json::Value& state) {
    // Keys and pointers borrow from state, which must outlive the map.
    std::map<std::string_view, const json::Value*> label_sets;
    for (const auto& [key, labels] : state.members()) {
        // The plain key and each owner's key count as separate sets: one of both makes two, and
        // then no label is taken.
        const bool holds_labels =
            key == "electron-workspace-root-labels" ||
            key.starts_with("electron-owner-value:electron-workspace-root-labels:");
        if (holds_labels && labels.is_object()) label_sets[key] = &labels;
    }
    // Several sets belong to several accounts, and nothing tells which one is signed in.
    if (label_sets.size() != 1) return;
    for (const auto& [folder, label] : label_sets.begin()->second->members()) {
        const auto name = valid_native_name(label.as_string());
        // root_names is looked up by folder key, so the spelling "/a/b/" finds "/a/b". Labels only
        // fill gaps, which is why this must run after the other Codex imports.
        if (name && !index.root_names.contains(folder_key(folder))) {
            record_root_name(index, folder, *name);
        }
    }
}

void import_antigravity_projects(ProjectIndex& index, const Path& gemini_home) {
    const AgentDatabase database(gemini_home / "antigravity/conversation_summaries.db");
    database.each_name(antigravity_query, [&](const auto& id, const auto& name, const auto& row) {
        // A null column reads as an empty list, and text that is no list of strings is treated
        // alike; the chat still gets its name below.
        const auto uris = json::from_text<std::vector<std::string>>(row.text(2).value_or("[]"));
        for (const auto& uri : uris.value_or(std::vector<std::string>{})) {
            const auto folder = file_uri_to_path(uri);
            if (folder && !is_temp_folder(index, *folder)) record_root_name(index, *folder, name);
        }
        index.chat_projects[AgentKind::Antigravity][id] = name;
    });
}

std::vector<std::string> scratch_roots_of(const ProjectSources& sources) {
    std::vector<Path> roots = {
        sources.gemini_home / "antigravity/scratch", sources.gemini_home / "antigravity/brain",
        sources.home / "Library/Application Support/Claude-Alt/scratch-workspaces",
        sources.home / "Library/Application Support/Claude/scratch-workspaces",
        sources.codex_home / "worktrees"};
    for (const auto& folder : sources.claude_desktop_data_folders) {
        roots.push_back(folder / "scratch-workspaces");
    }
    std::vector<std::string> keys;
    // The roots become folder keys, the same form as the home folder's; whether they exist is not
    // checked.
    for (const auto& root : roots) keys.push_back(folder_key(root.native()));
    return keys;
}

}  // namespace

ProjectIndex import_agent_projects(const ProjectSources& sources) {
    ProjectIndex index{
        .home_folder = folder_key(sources.home.native()),
        .scratch_roots = scratch_roots_of(sources),
        .codex_chats_folder = folder_key((sources.home / "Documents/Codex").native()),
        .built_at = steady_now(),
    };
    if (auto records = load_projects_file(sources.data_folder)) {
        index.project_records = *std::move(records);
    }
    if (sources.read_codex) {
        import_codex_database(index, sources.codex_home);
        const auto state = read_codex_global_state(sources.codex_home);
        import_codex_local_projects(index, state);
        import_codex_folder_labels(index, state);
    }
    if (sources.read_antigravity) import_antigravity_projects(index, sources.gemini_home);
    return index;
}

std::optional<std::string> valid_native_name(std::optional<std::string_view> text) {
    // The limit counts bytes, so letters outside ASCII use it up sooner. "web/app" passes, while
    // "/srv/web", "~/web" and a name with a line break do not.
    auto name = text::non_blank(text);
    const bool is_valid = name && name->size() <= name_limit_bytes && !name->starts_with('/') &&
                          !name->starts_with('~') && !name->contains("://") &&
                          std::ranges::none_of(text::to_chars(*name), text::is_control);
    return is_valid ? name : std::nullopt;
}

}  // namespace pelko::projects
