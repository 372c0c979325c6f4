/*
 * Lists the agent kinds and gives each its display name by a table lookup.
 */
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/tag.h"

namespace pelko::inline records {

enum class AgentKind : std::uint8_t { Claude, Codex, Antigravity };

inline constexpr AgentKind all_agents[] = {
    AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity};

/// As the user knows it.
constexpr std::string_view agent_name(AgentKind agent) {
    // Indexed by the enum's value, so the order must follow `AgentKind`: `Codex` is 1 and gives
    // names[1].
    constexpr std::string_view names[] = {"Claude Code", "Codex", "Antigravity"};
    return names[std::size_t(agent)];
}

json::Form json_form(json::Tag<AgentKind>);

}  // namespace pelko::inline records
