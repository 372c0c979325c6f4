/*
 * Builds the index of projects from the agents' own data, files live and archived chats by it, and
 * answers for the project list and the folders to start a chat in. An edit and a stale index both
 * end in project_index_refresh, which puts the new index into the store and publishes at most one
 * change. Readers share the stored index by pointer, or import one for themselves while there is
 * none. Checkouts are looked up without the core lock, so what was gathered is compared with the
 * store again once the lock is retaken.
 */
#include "core/chats/project_views.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/chats/chat_list.h"
#include "core/chats/runtime.h"
#include "core/projects/agent_projects.h"
#include "core/projects/folder_key.h"
#include "core/projects/folder_listing.h"
#include "core/projects/project_edit.h"
#include "core/projects/project_labeler.h"
#include "core/projects/project_list.h"
#include "core/sessions/runtime.h"
#include "core/state/chat_filter.h"
#include "core/state/session_records.h"
#include "core/store/sessions.h"

namespace pelko::chats {
namespace {

using namespace projects;

constexpr auto index_max_age = 10s;
constexpr size_t recent_folders_limit = 24;

ProjectIndex import_projects(const CoreConfig& config) {
    ProjectSources sources{.home = config.user_home,
                           .data_folder = config.data_home,
                           .codex_home = config.codex_home,
                           .gemini_home = config.gemini_home,
                           .read_codex = config.watches(AgentKind::Codex),
                           .read_antigravity = config.follows_antigravity_editor()};
    // The desktop data folder is derived as the parent of each configured folder: "/a/b" adds
    // "/a".
    for (const auto& folder : config.claude_code_dirs) {
        sources.claude_desktop_data_folders.push_back(folder.parent_path());
    }
    return import_agent_projects(sources);
}

std::shared_ptr<const ProjectIndex> current_index(Core& core) {
    // The lock is a temporary that ends with this initialization, so the import below runs
    // unlocked. An index imported here is not stored, and the next call imports again until a
    // refresh has put one in place.
    if (auto index = core.lock()->store.project_index) return index;
    return std::make_shared<ProjectIndex>(import_projects(core.config));
}

/// Makes the index the core's, and files the live and the archived chats by it.
void project_index_refresh(Core& core, ProjectIndex index) {
    auto before = core.lock();
    for (const auto& [chat_id, thread_id] : before->owned.codex_thread_ids) {
        record_codex_alias(index, chat_id, thread_id);
    }
    const auto previous = before->store.project_index;
    // A copy to work on while the lock is released; it also serves below to tell which entries
    // were replaced in the meantime.
    const ArchivedChats archived = before->store.archived;
    ById<std::shared_ptr<const ProjectRoot>> checkouts;
    // The bare subscript makes an entry with a null pointer for each distinct folder, to be filled
    // in after unlocking. Three chats in one folder cause one look-up and share its ProjectRoot.
    for (const auto& record : before->store.sessions) checkouts[record.session.cwd];
    before.unlock();

    // The labeler points at the local index, so its work must be done before the index is moved
    // into the store.
    ProjectLabeler labeler(&index);
    for (auto& [folder, checkout] : checkouts) {
        checkout = std::make_shared<ProjectRoot>(labeler.root_of(folder));
    }
    std::vector<SessionSummary> refiled;
    for (SessionSummary summary : archived.summaries()) {
        if (labeler.label(summary)) refiled.push_back(std::move(summary));
    }
    // A first index is no change by itself, as there is no previous one to differ from; it is
    // published only if some chat was filed differently.
    bool changed = !refiled.empty() || (previous && !same_projects(*previous, index));

    const auto state = core.lock();
    Store& store = state->store;
    store.project_index = std::make_shared<ProjectIndex>(std::move(index));
    for (auto& record : store.sessions) {
        // A chat that came or changed its folder while the lock was released may have no entry
        // here, and then keeps the checkout it had.
        if (const auto* checkout = lookup(checkouts, record.session.cwd))
            record.checkout = *checkout;
        if (!refresh_session_project(*store.project_index, record)) continue;
        apply_session_record(store, record.id());
        changed = true;
    }
    for (auto& summary : refiled) {
        // This compares pointers, not contents. A summary that was replaced or removed while the
        // lock was released no longer matches, and the refiled copy is dropped rather than undoing
        // that change.
        const bool is_as_read = store.archived.find(summary.id) == archived.find(summary.id);
        if (is_as_read) store.archived.put(std::move(summary));
    }
    // The new index is in the store by now, so returning here leaves out only the new revision and
    // the publishing.
    if (!changed) return;
    ++store.history_revision;
    publish_core_change(core, state);
}

/// The folders of the live chats and of Claude Code's past ones, the one used last first.
std::vector<std::string> working_folders(Core& core) {
    // Ordered from newest to oldest; a multimap, since two chats may have the same time.
    std::multimap<Timestamp, std::string, std::greater<>> used;
    auto state = core.lock();
    for (const auto& record : state->store.sessions) {
        const Session& chat = record.session;
        if (!chat_filtered(core, state, chat.id, chat.agent)) continue;
        // A start that cannot be parsed counts as the default timestamp instead of leaving the
        // folder out.
        const auto since = parse_rfc3339(chat.since).value_or(Timestamp{});
        used.emplace(record.active_at.value_or(since), chat.cwd);
    }
    state.unlock();
    if (core.config.watches(AgentKind::Claude)) {
        for (const auto& chat :
             core.sessions->catalog.newest_of_each_project(core.config.claude_home)) {
            used.emplace(chat->modified_at, chat->cwd);
        }
    }

    std::vector<std::string> folders;
    for (auto& [time, folder] : used) folders.push_back(std::move(folder));
    // The configured project has no time of use and goes last. Folders may repeat in this list;
    // core_recent_folders drops the repeats.
    if (core.config.project) folders.push_back(*core.config.project);
    return folders;
}

/// The folder's checkout, or the folder itself, if a new chat could sensibly start there.
std::optional<std::string> folder_to_offer(const ProjectIndex& index, const std::string& folder) {
    if (!files::is_folder(folder)) return std::nullopt;
    auto key = folder_key(find_project_root(folder).root.value_or(folder));
    // When the home folder is itself a checkout, its root would stand for everything below it.
    // With home "/home/u", the folder "/home/u/notes" is then offered as itself, while "/home/u"
    // is refused below.
    if (key == index.home_folder) key = folder_key(folder);
    const bool is_fit = key.starts_with('/') && key != "/" && key != index.home_folder &&
                        !is_temp_folder(index, key) && files::is_folder(key);
    return is_fit ? std::optional(key) : std::nullopt;
}

Folder folder_entry(const std::string& path) {
    return {std::string(last_path_component(path)), path};
}

}  // namespace

ProjectSnapshot core_project_snapshot(Core& core, const ProjectQuery& query) {
    auto list = build_chat_list(core, {query.query, query.agent, std::nullopt, true});
    auto snapshot = project_list(*current_index(core), std::move(list.sessions), query);
    // The excluded chats go only with an answer to a query that names no page.
    if (!query.page) snapshot.excluded = std::move(list.excluded);
    return snapshot;
}

Result<void> core_edit_project(Core& core, const ProjectEdit& edit) {
    // Holding the gate keeps a refresh from putting in an index that it imported before this edit
    // was saved.
    const auto turn = core.chats->refresh_gate.acquire();
    auto index = import_projects(core.config);
    // The records are loaded again in a way that reports failure. Each TRY returns before the next
    // step, so neither the file nor the store changes unless loading and editing succeeded, and
    // the store only follows a successful save.
    index.project_records = TRY(load_projects_file(core.config.data_home));
    TRY(apply_project_edit(index, edit));
    TRY(save_projects_file(core.config.data_home, index.project_records));
    project_index_refresh(core, std::move(index));
    return {};
}

void refresh_stale_project_index(Core& core) {
    const auto index = core.lock()->store.project_index;
    // An index built 9 seconds ago is kept, one built 10 seconds ago is replaced, and a missing
    // one is imported at once.
    if (index && steady_now() - index->built_at < index_max_age) return;
    project_index_refresh(core, import_projects(core.config));
}

std::vector<Folder> core_recent_folders(Core& core, const std::optional<std::string>& preferred) {
    const auto index = current_index(core);
    std::vector<Folder> folders;
    for (const auto& used : working_folders(core)) {
        const auto path = folder_to_offer(*index, used);
        // Folders arrive with the last used first, so the first of several that lead to one
        // checkout decides its place.
        if (path && !contains(folders, *path, &Folder::path))
            folders.push_back(folder_entry(*path));
        if (folders.size() == recent_folders_limit) break;
    }
    if (preferred) {
        // The expanded path serves only to compare and to test. "~/app" removes an entry
        // "/home/u/app" and is then put first as "~/app". This happens after the limit was
        // applied, so the list may be one longer.
        const Path path = expand_home(text::trim(*preferred), core.config.user_home);
        std::erase_if(folders,
                      [&](const Folder& f) { return paths::same_components(f.path, path); });
        if (files::is_folder(path)) folders.insert(folders.begin(), folder_entry(*preferred));
    }
    return folders;
}

}  // namespace pelko::chats
