#pragma once

#include "core/state/core.h"

namespace pelko::chats {

/// Withdraws the finished cards of the chats that the user has gone on with in the agent's own
/// application, by typing there or by archiving the chat. What cannot be read is never a signal.
void detect_moved_on(Core& core, const StopAsked& stop_asked = {});

}  // namespace pelko::chats
