#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "core/agent_files/archive_state.h"

/// The chats of the Claude desktop application, which keeps a small file for each.
namespace pelko::claude_files {

struct DesktopSession {
    std::string id;  ///< "local_…"
    Path folder;     ///< The data folder of the application that has the chat.
    /// The Claude Code sessions that it stands for: the one it began with, and that of its latest
    /// answer.
    std::vector<std::string> ids;
    std::optional<std::string> permission_mode;
    agent_files::ArchiveState archive;
    bool adopted = false;  ///< It was taken over from a terminal or another surface.
    std::optional<std::int64_t> created_at;
    bool operator==(const DesktopSession&) const = default;
};

/// Whether the data folder is not that of the application as it starts by itself.
bool is_custom_claude_folder(std::string_view folder);

/// The desktop chats as of the last scan, by Claude Code session id. Any thread may call it.
class DesktopSessionCache {
public:
    /// Scans the data folders, unless the same ones were scanned less than `max_age` ago. Reads
    /// only the files that changed. True when it scanned.
    bool desktop_sessions_cached(const std::vector<Path>& folders, Duration max_age);

    /// Whether a scan since the last call found a chat new, gone, archived, restored or continued.
    bool take_changed();

    /// Every desktop chat that stands for the session, archived ones too.
    std::vector<DesktopSession> sessions_of(std::string_view session_id) const;
    /// The chat in which to open the session; `folder` admits only that application's chats.
    std::optional<DesktopSession> best_desktop_session(
        std::string_view session_id, const std::optional<Path>& folder = std::nullopt) const;
    /// Whether the last scan found no desktop chat at all, which spares a long list the asking.
    bool knows_none() const;
    /// Archived only when every chat that stands for the session is.
    agent_files::ArchiveState claude_desktop_archive_state(std::string_view session_id) const;

    /// Whether the chat is archived and the user has not written to it since. `last_activity`
    /// stands in where the transcript does not tell when they last did.
    bool desktop_archived(std::string_view session_id, const std::optional<Path>& transcript,
                          Timestamp last_activity);

private:
    struct SessionFile {
        files::Status status;
        std::optional<DesktopSession> session;
    };
    struct LastUserTime {
        Timestamp modified;
        std::optional<Timestamp> time;
    };

    void scan(const std::vector<Path>& folders);
    std::optional<Timestamp> last_user_time(const Path& transcript);

    mutable std::mutex mutex_;
    std::vector<Path> folders_;
    std::optional<Instant> scanned_at_;
    std::map<std::string, SessionFile> files_;
    std::multimap<std::string_view, const DesktopSession*> by_session_id_;  ///< Into `files_`.
    bool changed_ = false;
    std::map<std::string, LastUserTime> last_user_times_;  ///< By transcript.
};

}  // namespace pelko::claude_files
