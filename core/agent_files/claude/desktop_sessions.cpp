/*
 * Gathers the desktop application's chats from their JSON files and answers, for a Claude Code
 * session id, which of them stand for it and whether they are archived. A scan fills `files_`,
 * then `by_session_id_`, an index of views and pointers into it; the queries go through that index
 * and hand out copies. They do not scan by themselves, so they know only what the last scan found.
 * The mutex is not recursive: a method that calls `sessions_of` must not hold it.
 */
#include "core/agent_files/claude/desktop_sessions.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/transcript_line.h"

namespace pelko::claude_files {
namespace {

std::vector<files::Entry> session_files(const Path& data_folder) {
    std::vector<files::Entry> found;
    for (const auto& account : files::entries(data_folder / "claude-code-sessions")) {
        for (const auto& organisation : files::entries(account.path)) {
            for (auto& file : files::entries(organisation.path)) {
                if (file.name.starts_with("local_") && file.name.ends_with(".json")) {
                    found.push_back(std::move(file));
                }
            }
        }
    }
    return found;
}

std::optional<DesktopSession> read_session(const Path& path, const Path& data_folder,
                                           Timestamp modified) {
    json::Parser parser;
    const auto file = parser.parse(files::read(path).value_or(""));
    DesktopSession session{
        .id = path.stem(),
        .folder = data_folder,
        .permission_mode = text::non_empty(file["permissionMode"].as_string()),
        .adopted = file["fromCliTranscript"].is_true() || file["adoptedFromOtherSurface"].is_true(),
        .created_at = file["createdAt"].as_int()};
    // `best_desktop_session` prefers a chat whose first id is the session asked for, so the order
    // counts. An id that stands in both fields is kept once, or the index would list the chat
    // twice.
    for (const auto* name : {"cliSessionId", "lastAssistantCliSessionId"}) {
        const auto id = file[name].string_or();
        if (!id.empty() && !contains(session.ids, id)) session.ids.emplace_back(id);
    }
    // `scan` keeps this empty result too, so such a file is not read again until its status
    // changes.
    if (session.ids.empty()) return std::nullopt;
    if (file["isArchived"].is_true()) {
        const auto ms = file["archiveSetAtMs"].as_int();
        session.archive = {.archived = true, .at = ms.and_then(exact_unix_ms).value_or(modified)};
    }
    return session;
}

// A new permission mode alone does not count as a change.
bool same_for_the_chat_list(const std::optional<DesktopSession>& a,
                            const std::optional<DesktopSession>& b) {
    return a && b ? a->ids == b->ids && a->archive == b->archive : a == b;
}

}  // namespace

bool is_custom_claude_folder(std::string_view folder) {
    return !text::trim_end(folder, U"/").ends_with("/Application Support/Claude");
}

bool DesktopSessionCache::desktop_sessions_cached(const std::vector<Path>& folders,
                                                  Duration max_age) {
    const std::lock_guard lock(mutex_);
    // The age runs from the end of the last scan, and a `max_age` of zero always scans. The same
    // folders in another order count as different.
    if (scanned_at_ && folders == folders_ && steady_now() - *scanned_at_ < max_age) return false;
    scan(folders);
    folders_ = folders;
    scanned_at_ = steady_now();
    return true;
}

void DesktopSessionCache::scan(const std::vector<Path>& folders) {
    auto earlier = std::exchange(files_, {});
    by_session_id_.clear();
    for (const auto& folder : folders) {
        for (const auto& entry : session_files(folder)) {
            const auto status = files::status(entry.path);
            // A file whose status cannot be had stays in `earlier` and so counts as gone below.
            if (!status || files_.contains(entry.path)) continue;
            // Leaves an empty entry behind, so that afterwards only files not met in this scan
            // still have a session in `earlier`.
            auto file = std::exchange(earlier[entry.path], {});
            if (file.status != *status) {
                auto session = read_session(entry.path, folder, status->modified);
                changed_ |= !same_for_the_chat_list(session, file.session);
                file = {*status, std::move(session)};
            }
            files_[entry.path] = std::move(file);
        }
    }
    for (const auto& [path, gone] : earlier) changed_ |= gone.session.has_value();
    // Keys and pointers lead into map nodes, which stay in place until the next scan replaces
    // `files_`.
    for (const auto& [path, file] : files_) {
        if (!file.session) continue;
        for (const auto& id : file.session->ids) by_session_id_.emplace(id, &*file.session);
    }
    std::erase_if(last_user_times_, [](const auto& known) { return !files::exists(known.first); });
}

bool DesktopSessionCache::take_changed() {
    const std::lock_guard lock(mutex_);
    return std::exchange(changed_, false);
}

std::vector<DesktopSession> DesktopSessionCache::sessions_of(std::string_view session_id) const {
    std::vector<DesktopSession> sessions;
    const std::lock_guard lock(mutex_);
    for (auto [found, end] = by_session_id_.equal_range(session_id); found != end; ++found) {
        sessions.push_back(*found->second);
    }
    return sessions;
}

std::optional<DesktopSession> DesktopSessionCache::best_desktop_session(
    std::string_view session_id, const std::optional<Path>& folder) const {
    auto sessions = sessions_of(session_id);
    std::erase_if(sessions, [&](const DesktopSession& session) {
        return session.archive.archived ||
               (folder && !paths::same_components(session.folder, *folder));
    });
    if (sessions.empty()) return std::nullopt;
    // Chats that were not adopted come first, then those that began with this session, then the
    // oldest: one created at 900 beats an adopted one created at 100. A chat without a creation
    // time goes last among its equals; id and folder settle the remaining ties.
    return std::ranges::min(sessions, {}, [&](const DesktopSession& session) {
        return std::tuple(session.adopted, session.ids.front() != session_id,
                          session.created_at.value_or(INT64_MAX), session.id, session.folder);
    });
}

bool DesktopSessionCache::knows_none() const {
    const std::lock_guard lock(mutex_);
    return by_session_id_.empty();
}

agent_files::ArchiveState DesktopSessionCache::claude_desktop_archive_state(
    std::string_view session_id) const {
    agent_files::ArchiveState state;
    // One chat that is not archived decides for all. Otherwise the latest time counts: archived at
    // 100 and at 300 gives 300.
    for (const auto& session : sessions_of(session_id)) {
        if (!session.archive.archived) return {};
        state = {.archived = true, .at = std::max(state.at, session.archive.at)};
    }
    return state;
}

bool DesktopSessionCache::desktop_archived(std::string_view session_id,
                                           const std::optional<Path>& transcript,
                                           Timestamp last_activity) {
    const auto state = claude_desktop_archive_state(session_id);
    // Checked first, to spare reading the transcript of a chat that is not archived.
    if (!state.archived) return false;
    const auto typed_at = transcript ? last_user_time(*transcript) : std::nullopt;
    return state.archived_after(typed_at.value_or(last_activity));
}

std::optional<Timestamp> DesktopSessionCache::last_user_time(const Path& transcript) {
    const auto status = files::status(transcript);
    if (!status) return std::nullopt;
    // The lock ends with this `if`, so other threads need not wait while the transcript is read.
    // As the status was taken before reading, a write in between leaves an outdated time in the
    // cache, and the next call reads again.
    if (const std::lock_guard lock(mutex_);
        const auto* known = lookup(last_user_times_, transcript)) {
        if (known->modified == status->modified) return known->time;
    }
    const auto time = transcript_last_user_time(transcript);
    const std::lock_guard lock(mutex_);
    last_user_times_[transcript] = {status->modified, time};
    return time;
}

}  // namespace pelko::claude_files
