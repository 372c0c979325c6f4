#pragma once

#include "core/agents/claude/process.h"

namespace pelko::claude {

struct State {
    /// The processes that Pelko runs, by chat id. An entry stays until its process has ended, so
    /// whatever a process writes belongs to the entry of its chat.
    ById<ClaudeProcess> processes;
};

}  // namespace pelko::claude
