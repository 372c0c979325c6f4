#pragma once

#include <vector>

#include "core/agents/options_store.h"
#include "core/records/usage.h"
#include "core/state/core.h"

/// What Codex tells of the user's account without a chat. Call none of this under the core lock.
namespace pelko::codex {

/// The one line of `signed_out_usage_row` for a Codex that has no sign-in, and that of
/// `unread_usage_row` where no program is found or it does not answer. Waits.
std::vector<AgentUsage> read_codex_rate_limits(Core& core);

/// Has Codex list its models in the background, if it is in use and that is due. Blocks.
void refresh_codex_models_if_stale(Core& core, agents::Refresh when);

}  // namespace pelko::codex
