#pragma once

#include "core/sessions/hook_call.h"
#include "core/state/core.h"

namespace pelko::claude {

/// Brings a chat's record and cards in line with one of its hook events, and gives the hook's reply
/// or holds it for the user. The agent waits meanwhile. A malformed event gets the plain reply.
/// Takes the lock.
sessions::HookOutcome handle_claude_hook_event(Core& core, const sessions::HookCall& call);

}  // namespace pelko::claude
