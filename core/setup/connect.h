#pragma once

#include <span>
#include <vector>

#include "base/result.h"
#include "core/agent_files/hooks/hook_command.h"
#include "core/state/core.h"

/// Connecting an agent makes it run the hook program. Whatever the order and the repetitions in a
/// list of agents, each is handled once, Claude Code first. Call these without the lock.
namespace pelko::setup {

hook_files::HookProgram hook_program(const CoreConfig& config);

struct Connection {
    AgentKind agent;
    Result<void> outcome;
};

/// Tries every agent, whatever becomes of the others.
std::vector<Connection> connect_selected_agents(Core& core, std::span<const AgentKind> agents);

/// The same, with the errors of the agents that failed joined into one, a line each.
Result<void> connect_agents(Core& core, std::span<const AgentKind> agents);

/// Stops at the first agent that fails.
Result<void> disconnect_agents(Core& core, std::span<const AgentKind> agents);

}  // namespace pelko::setup
