#pragma once

#include <string>

#include "core/agents/claude/process.h"
#include "core/state/prompts_given.h"

namespace pelko::claude {

struct State {
    /// The processes that Pelko runs, by chat id. An entry stays until its process has ended, so
    /// whatever a process writes belongs to the entry of its chat.
    ById<ClaudeProcess> processes;
    /// What those processes wrote to each chat's Claude Code as the user's lately, the newest
    /// last. It outlives the process and a restart, as the chat's transcript keeps it.
    GivenPrompts given_prompts;
    /// Counts the prompts noted as given, each of which is saved at once.
    std::uint64_t prompts_noted = 0;
    /// The denials that the processes had been handed, and had not yet gone on past, as Pelko quit,
    /// by chat id. The state file keeps them, as a kill would have, for the start after to look for
    /// them in the chats' transcripts.
    ById<std::vector<UserNote>> denials_at_quit;
};

}  // namespace pelko::claude
