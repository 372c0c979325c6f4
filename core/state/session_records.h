#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/config.h"
#include "core/store/store.h"

/// Making session records. What they say of the git checkout is read from disk before the lock is
/// taken; putting them into the store reads nothing.
namespace pelko::inline state {

struct NewSession {
    std::string id;
    AgentKind agent = AgentKind::Claude;
    std::string cwd;
    SessionState state = SessionState::Idle;
    Timestamp since;
    bool app_driven = false;
    std::optional<std::string> transcript;
};

/// A record with the project, worktree and branch of its folder. Reads files.
SessionRecord new_session_record(NewSession session);

/// Adds the record, or replaces the one of its id, with its project by the store's project index.
/// An active chat leaves the archive, and the chat's cards take on the record's details.
SessionRecord& upsert_session_record(Store& store, SessionRecord record);

/// Works out the chat's project anew from the index and `record.checkout`. True when it changed.
bool refresh_session_project(const projects::ProjectIndex& index, SessionRecord& record);

/// What the Antigravity editor's list tells of a conversation.
struct AgyConversationEntry {
    std::string id;
    std::string title;
    std::optional<std::string> folder;
    std::optional<Timestamp> time;
    bool running = false;
    /// The chat is to have no project, whatever checkout its folder is in.
    bool no_project_lookup = false;
};

/// A record for such a conversation, whose `session` is a whole view of it. Reads files.
SessionRecord agy_conversation_session(const CoreConfig& config, const AgyConversationEntry& entry,
                                       Timestamp fallback_time);

}  // namespace pelko::inline state
