#pragma once

#include <optional>
#include <string>

#include "core/agent_files/agent_app.h"
#include "core/state/core.h"

/// The link that opens a chat in Codex's desktop application.
namespace pelko::codex {

/// Nothing where that application is not installed. Blocks.
std::optional<agent_files::AgentAppEntry> codex_app_link(const CoreConfig& config,
                                                         const std::string& thread_id);

/// Has the chat's cards offer the link, unless they have one or Pelko has run the chat itself.
void register_codex_app_link(CoreState& state, const std::string& chat_id,
                             std::optional<agent_files::AgentAppEntry> link);

}  // namespace pelko::codex
