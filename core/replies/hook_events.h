#pragma once

#include "core/sessions/hook_call.h"
#include "core/state/core.h"

namespace pelko::replies {

/// Hands a hook's event to the code of its agent. It never fails toward the agent: what is unknown,
/// malformed or not served here gets the plain reply. Takes the lock.
sessions::HookOutcome handle_hook_event(Core& core, const sessions::HookCall& call);

}  // namespace pelko::replies
