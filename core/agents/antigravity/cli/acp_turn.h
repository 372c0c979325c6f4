#pragma once

#include "core/agents/antigravity/cli/acp_session.h"
#include "core/agents/antigravity/cli/state.h"

namespace pelko::antigravity {

/// Prompts the session, and serves the tool and the core's events until the turn is over. Then it
/// closes `events` and ends the tool. A turn that was cancelled has not failed. Call it without the
/// lock.
Result<void> run_acp_turn(Core& core, const std::string& chat_id, AcpSession& session,
                          const std::string& prompt, const Channel<TurnEvent>& events);

}  // namespace pelko::antigravity
