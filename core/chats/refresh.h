#pragma once

#include "core/state/core.h"

namespace pelko::chats {

/// Finds out which of the agents' sessions are alive, and brings the live chats in line. It never
/// talks to an agent. A second refresh waits for the first.
void refresh_sessions(Core& core);

/// Has that done in the background. Any number of requests during a refresh cause one more.
void request_session_refresh(Core& core);

// Its steps, which run behind the refresh gate.

/// Follows the Claude Code sessions that Pelko does not run itself.
void refresh_claude_sessions(Core& core);

/// Forgets how to resume those of Pelko's own chats that are long unused or whose history is gone.
void prune_owned_runs(Core& core);

}  // namespace pelko::chats
