#pragma once

#include <optional>
#include <vector>

#include "base/json/value.h"
#include "core/agents/options_store.h"
#include "core/records/usage.h"
#include "core/state/core.h"

/// What Codex tells of the user's account without a chat. Call none of this under the core lock but
/// what says otherwise.
namespace pelko::codex {

/// The one line of `signed_out_usage_row` for a Codex that has no sign-in, and that of
/// `unread_usage_row` where no program is found or it does not answer. Waits.
std::vector<AgentUsage> read_codex_rate_limits(Core& core);

/// Has Codex list its models in the background, if it is in use and that is due. Blocks.
void refresh_codex_models_if_stale(Core& core, agents::Refresh when);

/// Whether Codex is signed in, as it last said: none before it was asked, and where it cannot tell,
/// as with a provider that needs no sign-in. Any thread, also under the core lock.
std::optional<bool> codex_signed_in(Core& core);

/// Notes what Codex's "account/read" gave (none where it gave nothing), and tells the windows when
/// that changes what is known of its sign-in. Any thread, also under the core lock.
void note_codex_account(Core& core, const std::optional<json::Value>& account);

/// Asks Codex in the background whether it is signed in, unless that was asked a moment ago.
void check_codex_sign_in_if_due(Core& core);

}  // namespace pelko::codex
