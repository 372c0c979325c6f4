#pragma once

#include <cstdint>

#include "base/json/tag.h"

namespace pelko::inline records {

enum class AgentKind : std::uint8_t { Claude, Codex, Antigravity };

inline constexpr AgentKind all_agents[] = {
    AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity};

json::Form json_form(json::Tag<AgentKind>);

}  // namespace pelko::inline records
