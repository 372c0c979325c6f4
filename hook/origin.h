#pragma once

// Where a hook event came from, gathered without asking the agent: the application tells by it
// whether a person attends the session, or another agent started it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hook/agent.h"
#include "hook/processes.h"

namespace pelko::hook {

struct Ancestor {
    Pid pid = 0;
    std::string comm;
};

/// The request's "origin" object, as JSON. Whatever cannot be found out is left out.
std::string build_origin(Agent agent, std::string_view event);

/// The agent's own process among the nearest ancestors.
std::optional<Pid> find_agent_ancestor(Agent agent, std::span<const Ancestor> ancestors);

/// The process of the Claude Code that started this hook, when it runs with `--print`; nothing
/// when it runs otherwise or cannot be told.
std::optional<Pid> claude_print_run_above();

/// Whether Claude Code says that nobody attends this session.
bool is_unattended();

}  // namespace pelko::hook
