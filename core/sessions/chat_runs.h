#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "core/state/core.h"
#include "core/store/ids.h"
#include "platform/processes.h"

/// The processes of an agent's that run each chat, as its hooks told of them, or Claude Code's
/// sessions folder where a hook's end calls for it (`State::runs`). One chat may run in several:
/// `claude --resume` in a second terminal runs it beside the first.
namespace pelko::sessions {

/// Whether `pid` is one of the chat's processes, and still runs. Under the lock.
bool is_known_run(const CoreState& state, std::string_view chat_id, std::uint32_t pid);

/// Adds `run` to the chat's processes. Those that have ended go, of every chat, so that a chat
/// whose agent was killed holds no descriptor for good. Under the lock.
void note_run(CoreState& state, std::string_view chat_id, platform::RunningProcess run);

/// Whether a process of the chat's other than `pid` still runs it: then the end of `pid` is not
/// the end of the chat's session, and what waits for the chat's agent may still go to the other.
/// Under the lock.
bool runs_elsewhere(const CoreState& state, std::string_view chat_id, std::uint32_t pid);

/// Whether any process that its hooks told of still runs the chat. Under the lock.
bool runs_somewhere(const CoreState& state, std::string_view chat_id);

/// The chat's processes that still run, each held anew for a follower that may outlast their
/// entries; nothing when one of them could not be held. Under the lock.
std::optional<std::vector<platform::RunningProcess>> hold_running_runs(const CoreState& state,
                                                                       std::string_view chat_id);

/// Notes whether the chat's process `pid` is at a turn: from its turn's first hook to its end.
/// Under the lock.
void note_run_works(CoreState& state, std::string_view chat_id, std::uint32_t pid, bool works);

/// Whether a process of the chat's other than `pid` is at a turn, and still runs: then the end of
/// the turn of `pid` leaves the chat at work. Under the lock.
bool works_elsewhere(const CoreState& state, std::string_view chat_id, std::uint32_t pid);

/// Whether any process of the chat's is at a turn, and still runs. Under the lock.
bool works_somewhere(const CoreState& state, std::string_view chat_id);

/// A process of Claude Code's that says in its sessions folder which chat it runs.
struct ToldRun {
    std::string chat_id;
    platform::RunningProcess process;
};

/// The processes of Claude Code's other than `ended` that say in its sessions folder, under
/// `claude_home`, that they run one of `chats`: since Pelko started, their hooks may not have
/// spoken, as a second terminal's may not. A number that has passed to another program since its
/// file was written is none of them. Reads files.
std::vector<ToldRun> claude_runs_told_by_files(const Path& claude_home, const IdSet& chats,
                                               std::optional<std::uint32_t> ended);

/// Adds the told runs to their chats' processes. Under the lock.
void note_told_runs(CoreState& state, std::vector<ToldRun> told);

}  // namespace pelko::sessions
