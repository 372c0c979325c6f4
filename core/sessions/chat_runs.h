#pragma once

#include <cstdint>
#include <string_view>

#include "core/state/core.h"
#include "platform/processes.h"

/// The processes of an agent's that run each chat, as its hooks told of them (`State::runs`). One
/// chat may run in several: `claude --resume` in a second terminal runs it beside the first.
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

}  // namespace pelko::sessions
