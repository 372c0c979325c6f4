/*
 * Describes the JSON of chats in two views: `Session` for a live chat and `SessionSummary` for an
 * entry in a list, which may also stand for a chat with stored history alone. They share many keys
 * but differ in what must be present, so a change to one often needs a look at the other. A
 * summary can hold an `ArchiveInfo`, which can point to the summary of a parent chat, so these two
 * shapes contain each other. Enum values are written with underscores, record keys in camel case.
 */
#include "core/records/session.h"

#include "base/json/form.h"

namespace pelko::inline records {

// A new state needs a name here and a decision in `is_active`, which counts only `Working` and
// `NeedsYou` as a turn under way.
json::Form json_form(json::Tag<SessionState>) {
    return json::enumeration<SessionState>({
        {SessionState::Working, "working"},
        {SessionState::NeedsYou, "needs_you"},
        {SessionState::Finished, "finished"},
        {SessionState::Idle, "idle"},
    });
}

json::Form json_form(json::Tag<SendMode>) {
    return json::enumeration<SendMode>({
        {SendMode::NextStep, "next_step"},
        {SendMode::Interrupt, "interrupt"},
    });
}

// The form does not relate the two counts: 0 of 0 fits it, and so does 3 of 2. Code that turns
// them into a share must handle a total of 0.
json::Form json_form(json::Tag<TaskProgress>) {
    return json::record("TaskProgress",
                        json::required("done", &TaskProgress::done).usize(),
                        json::required("total", &TaskProgress::total).usize());
}

// Members are bound by pointer, so the order of the keys here need not follow the struct, where
// `task_progress` comes near the end. `pinned` and `projectNative` are plain flags without an
// unset state, so a missing key cannot be told from false afterwards, whereas abilities such as
// `canReply` must be stated.
json::Form json_form(json::Tag<Session>) {
    return json::record("Session",
                        json::if_set("taskProgress", &Session::task_progress),
                        json::required("id", &Session::id),
                        json::required("agent", &Session::agent),
                        json::required("project", &Session::project),
                        json::if_set("projectRoot", &Session::project_root),
                        json::if_set("worktree", &Session::worktree),
                        json::if_set("projectNative", &Session::project_native),
                        json::required("cwd", &Session::cwd),
                        json::if_set("branch", &Session::branch),
                        json::required("state", &Session::state),
                        json::required("since", &Session::since),
                        json::required("canReply", &Session::can_reply),
                        json::required("canInterject", &Session::can_interject),
                        json::if_set("followUps", &Session::follow_ups),
                        json::required("canStop", &Session::can_stop),
                        json::if_set("pinned", &Session::pinned),
                        json::if_set("title", &Session::title),
                        json::if_set("lastActive", &Session::last_active),
                        json::if_set("routine", &Session::routine),
                        json::if_set("machine", &Session::machine),
                        json::if_set("startedBy", &Session::started_by),
                        json::if_set("waitsIn", &Session::waits_in));
}

json::Form json_form(json::Tag<ArchiveScope>) {
    return json::enumeration<ArchiveScope>({
        {ArchiveScope::All, "all"},
        {ArchiveScope::Chats, "chats"},
        {ArchiveScope::Subagents, "subagents"},
    });
}

json::Form json_form(json::Tag<ArchiveCard>) {
    return json::record("ArchiveCard",
                        json::required("id", &ArchiveCard::id),
                        json::required("createdAt", &ArchiveCard::created_at));
}

// `parent` is a shared pointer that is null for a chat without a parent. Its summary may have an
// `archive` of its own, so code that walks upwards must expect more than one level. Reading the
// same JSON twice gives different pointers, yet the records compare equal, because `operator==`
// compares the summaries behind them.
json::Form json_form(json::Tag<ArchiveInfo>) {
    return json::record("ArchiveInfo",
                        json::if_set("pelko", &ArchiveInfo::pelko),
                        json::required("subagent", &ArchiveInfo::subagent),
                        json::if_set("parent", &ArchiveInfo::parent));
}

// `title` and `lastActive` are required here but optional in `Session`, so code that builds a
// summary from a session has to supply a value when the session has none.
json::Form json_form(json::Tag<SessionSummary>) {
    return json::record("SessionSummary",
                        json::if_set("taskProgress", &SessionSummary::task_progress),
                        json::if_set("archiveCard", &SessionSummary::archive_card),
                        json::if_set("routine", &SessionSummary::routine),
                        json::if_set("archive", &SessionSummary::archive),
                        json::required("id", &SessionSummary::id),
                        json::required("agent", &SessionSummary::agent),
                        json::required("project", &SessionSummary::project),
                        json::if_set("projectRoot", &SessionSummary::project_root),
                        json::if_set("worktree", &SessionSummary::worktree),
                        json::if_set("projectNative", &SessionSummary::project_native),
                        json::required("cwd", &SessionSummary::cwd),
                        json::required("title", &SessionSummary::title),
                        json::required("state", &SessionSummary::state),
                        json::required("lastActive", &SessionSummary::last_active),
                        json::required("live", &SessionSummary::live),
                        json::if_set("pinned", &SessionSummary::pinned),
                        json::if_set("snippet", &SessionSummary::snippet),
                        json::if_set("startedBy", &SessionSummary::started_by));
}

}  // namespace pelko::inline records
