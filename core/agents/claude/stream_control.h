#pragma once

#include <optional>

#include "core/agents/claude/driven_chat.h"
#include "core/sessions/tool_request.h"

/// The control messages that run beside the conversation: Claude Code's requests for permission,
/// and its answers to our interrupts. Each handler says whether it changed anything.
namespace pelko::claude {

struct PermissionRequest {
    sessions::ToolRequest request;
    std::optional<Card> card;
};

/// Makes the card of a "can_use_tool" request, which takes too long for the lock. Waits.
std::optional<PermissionRequest> prepare_permission_request(Core& core, std::string_view chat_id,
                                                            const json::Value& message);

bool on_control_request(DrivenChat& chat, const json::Value& message,
                        std::optional<PermissionRequest> permission);
bool on_control_cancel(DrivenChat& chat, const json::Value& message);
bool on_control_response(DrivenChat& chat, const json::Value& message);

void note_capabilities(DrivenChat& chat, const json::Value& capabilities);

}  // namespace pelko::claude
