#pragma once

#include <optional>
#include <string_view>

namespace pelko::hook {

enum class Agent { Claude, Codex, Antigravity };

/// The agent's word on the command line and in requests.
constexpr std::string_view agent_word(Agent agent) {
    return agent == Agent::Claude ? "claude" : agent == Agent::Codex ? "codex" : "antigravity";
}

constexpr std::optional<Agent> agent_from_word(std::string_view word) {
    for (const auto agent : {Agent::Claude, Agent::Codex, Agent::Antigravity}) {
        if (agent_word(agent) == word) return agent;
    }
    return std::nullopt;
}

}  // namespace pelko::hook
