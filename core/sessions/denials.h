#pragma once

#include "core/sessions/tool_request.h"

namespace pelko::sessions {

/// What an agent is told, like `plain_denial`, when the user gave no reason.
inline constexpr std::string_view plain_stop = "The user stopped the agent.";
inline constexpr std::string_view plain_no_answer = "The user chose not to answer.";

/// The user's own words in a denial, for an agent whose protocol has no room for them.
std::optional<std::string> typed_reason(const PermissionDecision& decision);

}  // namespace pelko::sessions
