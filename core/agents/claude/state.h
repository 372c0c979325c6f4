#pragma once

#include <deque>
#include <string>

#include "core/agents/claude/process.h"

namespace pelko::claude {

struct State {
    /// The processes that Pelko runs, by chat id. An entry stays until its process has ended, so
    /// whatever a process writes belongs to the entry of its chat.
    ById<ClaudeProcess> processes;
    /// What those processes wrote to each chat's Claude Code as the user's lately, the newest last.
    /// It outlives the process, as the chat's transcript keeps it.
    ById<std::deque<std::string>> given_prompts;
};

}  // namespace pelko::claude
