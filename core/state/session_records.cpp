/*
 * Builds the records that describe a chat and puts them into the store. The two building functions
 * read the git checkout from disk and keep what they found in the record. `upsert_session_record`
 * then works out the project from that kept result and the store's index, so that it needs no disk
 * while the store is in use. A record is therefore built first and put in afterwards.
 */
#include "core/state/session_records.h"

#include "base/text.h"
#include "core/projects/folder_key.h"
#include "core/projects/git_branch.h"
#include "core/projects/project_index.h"
#include "core/store/archive.h"
#include "core/store/sessions.h"

namespace pelko::inline state {
namespace {

// Keeps the whole result in `record.checkout`, from which `refresh_session_project` can work out
// the project again later without a second lookup, and copies the root and worktree into the
// session.
void look_up_checkout(SessionRecord& record, std::string_view folder) {
    record.checkout = std::make_shared<projects::ProjectRoot>(projects::find_project_root(folder));
    record.session.project_root = record.checkout->root;
    record.session.worktree = record.checkout->worktree;
}

}  // namespace

SessionRecord new_session_record(NewSession session) {
    // The transcript and the id are moved out of `session`, but `cwd` is copied, as the project
    // name, the branch and the checkout lookup below still read it.
    SessionRecord record{.transcript = std::move(session.transcript),
                         .app_driven = session.app_driven};
    record.session = {.id = std::move(session.id),
                      .agent = session.agent,
                      .project = std::string(projects::last_path_component(session.cwd)),
                      .cwd = session.cwd,
                      .branch = projects::git_branch(session.cwd),
                      .state = session.state,
                      .since = rfc3339_ms(session.since),
                      .can_reply = session.app_driven,
                      .can_interject = session.app_driven,
                      .can_stop = session.app_driven};
    look_up_checkout(record, session.cwd);
    return record;
}

// The project and the archive come first because `record` is moved into the store; from there on
// only `stored` may be used.
SessionRecord& upsert_session_record(Store& store, SessionRecord record) {
    if (store.project_index) refresh_session_project(*store.project_index, record);
    if (is_active(record.session.state)) store_unarchive(store, record.id());
    SessionRecord& stored = store.sessions.put(std::move(record));
    apply_session_record(store, stored.id());
    return stored;
}

// A record without a checkout is matched against an empty root, which is static so that the choice
// between the two copies nothing.
bool refresh_session_project(const projects::ProjectIndex& index, SessionRecord& record) {
    static const projects::ProjectRoot outside_any_checkout;
    return projects::apply_project_index(index, record.session,
                                         record.checkout ? *record.checkout : outside_any_checkout);
}

SessionRecord agy_conversation_session(const CoreConfig& config, const AgyConversationEntry& entry,
                                       Timestamp fallback_time) {
    SessionRecord record{.title = text::non_empty(entry.title), .active_at = entry.time};
    record.session = {
        .id = entry.id,
        .agent = AgentKind::Antigravity,
        .project = std::string(projects::last_path_component(entry.folder.value_or(""))),
        .cwd = text::non_empty(entry.folder).value_or(config.user_home.string()),
        .state = entry.running ? SessionState::Working : SessionState::Idle,
        .since = rfc3339_ms(entry.time.value_or(fallback_time)),
        .title = record.title,
    };
    // Only a time that the entry really has counts as activity; `fallback_time` fills `since`
    // alone.
    if (entry.time) record.session.last_active = rfc3339_ms(*entry.time);
    // The flag goes before the folder: an entry with both gets no lookup, and its `checkout` stays
    // empty.
    if (entry.no_project_lookup) {
        record.session.project_root = "";
    } else if (entry.folder) {
        look_up_checkout(record, *entry.folder);
    }
    return record;
}

}  // namespace pelko::inline state
