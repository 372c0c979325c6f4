#pragma once

#include "core/sessions/hook_call.h"
#include "core/state/core.h"

namespace pelko::codex {

/// Follows a Codex chat that runs outside Pelko: in a terminal, an editor or Codex's own
/// application. A request for permission is held until its card is answered; every other event is
/// answered at once. Takes the lock.
sessions::HookOutcome handle_codex_hook_event(Core& core, const sessions::HookCall& call);

}  // namespace pelko::codex
