#pragma once

#include "base/json/value.h"
#include "base/process.h"
#include "core/agents/claude/driven_chat.h"

namespace pelko::claude {

/// Claude Code has reported a turn's result. The chat gets its card, and the process goes on with
/// whatever waits for it, or is closed.
void end_driven_turn(DrivenChat& chat, const json::Value& result);

struct ProcessEnd {
    pid_t pid = 0;
    ExitStatus status;
    std::string error_output;  ///< The last of it.
    /// Pelko ended it with a signal, which it may have answered with an exit of its own making.
    bool was_terminated = false;
};

/// The chat's process has gone: withdraws its requests, gives back what it never took up, and tells
/// the user when it broke off. Takes the lock.
void settle_ended_process(Core& core, std::string_view chat_id, const ProcessEnd& end);

}  // namespace pelko::claude
