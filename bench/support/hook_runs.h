#pragma once

#include <string>

#include "base/paths.h"

namespace pelko::bench {

/// What Claude Code gives its hook before a tool call.
std::string pre_tool_use_event(std::string_view chat_id);

/// Runs a program as Claude Code runs its hook, with the file "event" in `home` as its input. It is
/// started as barely as can be, so that the cost of starting it hides no difference.
void run_as_hook(std::string program, const Path& home);

}  // namespace pelko::bench
