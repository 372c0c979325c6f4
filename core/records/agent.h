#pragma once

#include <cstdint>

namespace pelko::inline records {

enum class AgentKind : std::uint8_t { Claude, Codex, Antigravity };

inline constexpr AgentKind all_agents[] = {AgentKind::Claude, AgentKind::Codex,
                                           AgentKind::Antigravity};

}  // namespace pelko::inline records
