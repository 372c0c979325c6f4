#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/state/core.h"

namespace pelko::replies {

/// The chat's queue with what its agent can take just now; see `follow_ups::follow_ups_view`.
std::optional<FollowUps> chat_follow_ups_view(const CoreState& state, std::string_view chat_id);

/// Edits the chat's queue, and interrupts its turn or sends its first follow-up where the edit asks
/// for that. A refusal changes nothing. Waits; call it without the lock.
Result<void> core_follow_up(Core& core, std::string_view chat_id, const FollowUpAction& action);

}  // namespace pelko::replies
