#pragma once

#include <deque>
#include <string>

#include "base/time.h"
#include "core/agents/claude/process.h"

namespace pelko::claude {

/// A text that a process of Pelko's wrote to Claude Code as the user's.
struct GivenPrompt {
    std::string text;
    Timestamp at{};
};

struct State {
    /// The processes that Pelko runs, by chat id. An entry stays until its process has ended, so
    /// whatever a process writes belongs to the entry of its chat.
    ById<ClaudeProcess> processes;
    /// What those processes wrote to each chat's Claude Code as the user's that it may still tell
    /// from typing, the newest last. It outlives the process, as the chat's transcript keeps it.
    ById<std::deque<GivenPrompt>> given_prompts;
};

}  // namespace pelko::claude
