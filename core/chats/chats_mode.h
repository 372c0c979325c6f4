#pragma once

#include <string>

#include "base/json/value.h"
#include "core/state/core.h"

namespace pelko::chats {

/// Runs the command {"cmd", "args"} that the terminal chat list sent over the local socket, and
/// gives the reply {"ok"} or {"error"}. There are three commands: `search_sessions`,
/// `search_archived` and `set_archived`.
std::string answer_chats_request(Core& core, const json::Value& event);

}  // namespace pelko::chats
