#pragma once

#include <string>

#include "core/records/agent.h"
#include "core/sessions/origin.h"
#include "core/state/core.h"

/// Agents that went on after a held hook of theirs took the answer.
namespace pelko::sessions {

/// The held hook took its answer, and its agent goes on with the chat, which is at work until a
/// later event of the agent says otherwise. Follows the agent's own process, found among the
/// hook's ancestors, until it ends: then nothing more can come, and a chat that is still at work
/// and waits for nothing goes idle, giving back a reply that the agent was to ask for. Runs as a
/// task; an agent that cannot be found is left alone.
void follow_answered_agent(Core& core, std::string chat_id, AgentKind agent,
                           const HookOrigin& origin);

}  // namespace pelko::sessions
