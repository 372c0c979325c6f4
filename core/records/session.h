#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/tag.h"
#include "core/records/agent.h"
#include "core/records/follow_ups.h"
#include "core/records/machine.h"

namespace pelko::inline records {

enum class SessionState : std::uint8_t { Working, NeedsYou, Finished, Idle };

/// Whether a turn is under way, be it at work or waiting for the user.
constexpr bool is_active(SessionState state) {
    return state == SessionState::Working || state == SessionState::NeedsYou;
}

/// When the agent gets a message that is sent while it works.
enum class SendMode : std::uint8_t { NextStep, Interrupt };

struct TaskProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const TaskProgress&) const = default;
};

/// The live view of one chat.
struct Session {
    std::string id;
    AgentKind agent = AgentKind::Claude;
    std::string project;
    std::optional<std::string> project_root;
    std::optional<std::string> worktree;
    bool project_native = false;
    std::string cwd;
    std::optional<std::string> branch;
    SessionState state = SessionState::Idle;
    std::string since;  ///< When the chat entered its state.
    bool can_reply = false;
    bool can_interject = false;
    std::optional<FollowUps> follow_ups;
    bool can_stop = false;
    bool pinned = false;
    std::optional<std::string> title;
    std::optional<std::string> last_active;
    std::optional<std::string> routine;  ///< The name of the routine that the chat belongs to.
    std::optional<Machine> machine;
    std::optional<AgentKind> started_by;
    std::optional<TaskProgress> task_progress;
    /// Where the chat waits for the user while Pelko holds no card for it: the application that
    /// shows it, or `terminal_wait` for a terminal of its own. Unset while it waits for nothing
    /// that only its own window can answer.
    std::optional<std::string> waits_in;
    bool operator==(const Session&) const = default;
};

/// What `Session::waits_in` holds for a chat that waits in its own terminal.
inline constexpr std::string_view terminal_wait = "terminal";

/// Which of the archived chats a search covers.
enum class ArchiveScope : std::uint8_t { All, Chats, Subagents };

/// The card that belongs to a chat which is, or is about to be, archived.
struct ArchiveCard {
    std::string id;
    std::string created_at;
    bool operator==(const ArchiveCard&) const = default;
};

struct SessionSummary;

struct ArchiveInfo {
    bool pelko = false;
    bool subagent = false;
    std::shared_ptr<const SessionSummary> parent;  ///< Null when the chat has none.
    bool operator==(const ArchiveInfo& other) const;
};

/// An entry of a chat list. It can also describe a chat that has no live session.
struct SessionSummary {
    std::string id;
    AgentKind agent = AgentKind::Claude;
    std::string project;
    std::optional<std::string> project_root;
    std::optional<std::string> worktree;
    bool project_native = false;
    std::string cwd;
    std::string title;
    SessionState state = SessionState::Idle;
    std::string last_active;
    bool live = false;  ///< The core has a session for it, not only stored history.
    bool pinned = false;
    std::optional<std::string> snippet;
    std::optional<AgentKind> started_by;
    std::optional<TaskProgress> task_progress;
    std::optional<ArchiveCard> archive_card;
    std::optional<std::string> routine;
    std::optional<ArchiveInfo> archive;
    bool operator==(const SessionSummary&) const = default;
};

inline bool ArchiveInfo::operator==(const ArchiveInfo& other) const {
    const bool same_parent =
        parent && other.parent ? *parent == *other.parent : parent == other.parent;
    return pelko == other.pelko && subagent == other.subagent && same_parent;
}

json::Form json_form(json::Tag<SessionState>);
json::Form json_form(json::Tag<SendMode>);
json::Form json_form(json::Tag<TaskProgress>);
json::Form json_form(json::Tag<Session>);
json::Form json_form(json::Tag<ArchiveScope>);
json::Form json_form(json::Tag<ArchiveCard>);
json::Form json_form(json::Tag<ArchiveInfo>);
json::Form json_form(json::Tag<SessionSummary>);

}  // namespace pelko::inline records
