#pragma once

#include <optional>
#include <string_view>

#include "core/sessions/hook_call.h"
#include "core/state/core.h"

/// Follow-ups for a Claude Code session that we reach through its hooks alone. One stays in its
/// queue, marked as sending, until the hook's reply has been written.
namespace pelko::follow_ups {

enum class HookPoint { BeforeTool, Stop };

/// The reply that carries the follow-up which is due, if one is.
std::optional<sessions::HookReply> follow_up_hook_output(CoreState& state,
                                                         const sessions::HookCall& call,
                                                         std::string_view chat_id, HookPoint point,
                                                         Timestamp now);

/// The connection's reply was written, or could not be. Takes the lock.
void settle_follow_up_hand_over(Core& core, sessions::ConnectionId connection, bool delivered);

}  // namespace pelko::follow_ups
