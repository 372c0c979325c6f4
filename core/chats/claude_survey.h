#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/agent_files/agent_app.h"
#include "core/agent_files/claude/catalog.h"
#include "core/agent_files/claude/running_sessions.h"
#include "core/sessions/origin.h"
#include "core/state/core.h"

/// The reading half of the refresh of Claude Code's sessions.
namespace pelko::chats {

/// A session that runs outside Pelko.
struct OutsideSession {
    /// What the file that speaks for the chat says: that of the process at work, where several run
    /// it.
    claude_files::RunningSession running;
    /// What the file of each process that runs the chat says, by process id.
    std::map<std::uint32_t, SessionState> processes;
    std::shared_ptr<const claude_files::CatalogEntry> transcript;
    std::optional<agent_files::AgentAppEntry> host;
    std::optional<sessions::OriginVerdict> origin;  ///< When another agent runs it.
    std::optional<SessionRecord> new_record;        ///< When the core had none.
    bool archived = false;                          ///< In the desktop application.
};

/// The title that a chat's transcript gives it.
struct TranscriptTitle {
    std::string title;
    bool named = false;  ///< The user gave it, and it stands over the one that Pelko kept.
};

/// What the files and the processes said at one time, by chat id. The core's state may have moved
/// on since.
struct ClaudeSurvey {
    Timestamp now;
    /// The chat list would look different, whatever the live chats do.
    bool history_changed = false;
    std::vector<OutsideSession> sessions;  ///< One for each chat, in the order of their ids.

    /// Chats with a finished card and no record, and whether they have been given one.
    ById<bool> reconciled;
    /// Chats that have moved into the desktop application, and how to open them there.
    ById<agent_files::AgentAppEntry> desktop_chats;
    /// Chats that were sought there, and not found.
    IdSet sought_in_vain;
    /// Chats of another account's desktop application, and its process while it still runs.
    ById<std::optional<std::uint32_t>> desktop_processes;
    /// Chats at rest, and whether the desktop application has them archived.
    ById<bool> resting_archived;
    /// Chats that had no title, or that the user has named since, and their transcript's title.
    ById<TranscriptTitle> titles;
    /// Chats that the refresh keeps something of while they have cards, and that have no finished
    /// card in the deck.
    IdSet unfollowed;

    /// Null for a chat that does not run.
    const OutsideSession* running(std::string_view chat_id) const;
};

/// Behind the refresh gate, whose memory it reads, and in which it notes the chats that it sought
/// in the desktop application in vain.
ClaudeSurvey survey_claude_sessions(Core& core);

/// Whether the file is that of a process which Pelko started itself.
bool is_own_process(const CoreState& state, const claude_files::RunningSession& session);

}  // namespace pelko::chats
