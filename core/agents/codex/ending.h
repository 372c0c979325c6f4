#pragma once

#include <string>

#include "core/agents/codex/connection.h"
#include "core/state/core.h"

namespace pelko::codex {

/// A chat's app-server has ended. What it did not take goes to a new one, if this one had worked
/// before, and otherwise back to the user. Takes the lock.
void codex_connection_closed(Core& core, const std::string& chat_id, const ConnectionEnd& end);

}  // namespace pelko::codex
