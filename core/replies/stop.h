#pragma once

#include <string_view>

#include "base/result.h"
#include "core/state/core.h"

namespace pelko::replies {

/// Stops whatever the chat's agent is doing and pauses the chat's follow-ups. Notes that had not
/// gone in stay in its thread, marked as not sent. Call it without the lock.
Result<void> core_stop_session(Core& core, std::string_view chat_id);

}  // namespace pelko::replies
