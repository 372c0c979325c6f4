#pragma once

#include <string>

#include "core/records/agent.h"
#include "core/state/core.h"
#include "platform/processes.h"

/// Agents that went on after a held hook of theirs took the answer.
namespace pelko::sessions {

/// The agent's own process above the hook program `hook`, found as the origin judgement finds it,
/// but among the processes that the system names above the hook, not those that the hook tells
/// of. Asked while the hook waits for its answer, the agent waits for the hook and so cannot have
/// ended yet. Nothing when no such process stands there. Reads files.
std::optional<platform::RunningProcess> agent_above_hook(AgentKind agent, std::uint32_t hook);

/// The held hook took its answer, and its agent goes on with the chat, which is at work until a
/// later event of the agent says otherwise. Follows the agent's process until it ends, at once if
/// it has ended already: then nothing more can come, and a chat that is still at work and waits
/// for nothing goes idle, giving back a reply that the agent was to ask for. Runs as a task.
void follow_answered_agent(Core& core, std::string chat_id, platform::RunningProcess agent);

}  // namespace pelko::sessions
