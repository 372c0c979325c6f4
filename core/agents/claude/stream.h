#pragma once

#include <string_view>

#include "base/json/value.h"
#include "core/state/core.h"

namespace pelko::claude {

/// Takes in one message that the chat's own process wrote. None is refused for its shape: what is
/// missing counts as empty. Takes the lock, and may wait before it does.
void handle_claude_stream_message(Core& core, std::string_view chat_id, const json::Value& message);

}  // namespace pelko::claude
