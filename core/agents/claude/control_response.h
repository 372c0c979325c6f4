#pragma once

#include <string>
#include <string_view>

#include "core/sessions/tool_request.h"

namespace pelko::claude {

/// The line that answers a "can_use_tool" request of a session that Pelko drives. Such a session
/// has no window to ask in, so no decision is a refusal.
std::string control_response_line(std::string_view request_id, const sessions::ToolRequest& request,
                                  const sessions::PermissionDecision& decision);

}  // namespace pelko::claude
