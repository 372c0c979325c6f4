#pragma once

#include "base/json/value.h"
#include "core/agents/codex/live_chat.h"

namespace pelko::codex {

/// Acts on the app-server's answer to one of Pelko's requests. Call it under the core lock.
void codex_handle_result(const LiveChat& chat, const json::Value& response);

}  // namespace pelko::codex
