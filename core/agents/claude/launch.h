#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/agent_files/claude/task_tracker.h"
#include "core/agents/choice_check.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

namespace pelko::claude {

struct ClaudeLaunch {
    std::string chat_id;
    /// The chat has a history to go on from.
    bool resumes = false;
    Path folder;
    std::string message;
    agents::Choice choice;
    /// The account that the chat is bound to. Without one, the first usable account is taken.
    std::optional<std::string> account_id;
    /// The chat is Pelko's own, and is resumed in the same way from now on.
    bool remembers_options = false;

    /// The to-do list as the history left it.
    claude_files::ClaudeTaskTracker tasks;
    /// The follow-up that the message is, which must still be the one to send.
    std::optional<std::string> follow_up_id;
    /// The message's entry in the record of what the user wrote, which the process takes over.
    std::optional<sessions::Words::Id> words;
    /// Runs under the lock that makes the process known, before any of its output is handled.
    std::function<void(CoreState&)> on_start;
};

/// Starts Claude Code for the chat and hands it the message. The error is for the user, and leaves
/// nothing behind. Waits; call it without the lock.
Result<void> spawn_claude_session(Core& core, ClaudeLaunch launch);

}  // namespace pelko::claude
