#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/agents/choice_check.h"
#include "core/state/core.h"

namespace pelko::chats {

struct NewChat {
    AgentKind agent = AgentKind::Claude;
    /// As the user typed it: it may begin with "~", and a blank one is the default folder.
    std::string folder;
    std::string prompt;
    agents::Choice choice;
    /// Runs under the lock that makes the chat known, and so before the chat can end. It does not
    /// run for a chat that fails to start.
    std::function<void(CoreState&, const std::string& chat_id)> on_start;
};

/// Checks the user's choices, starts the agent and gives the new chat's id. The error is for the
/// user. Waits; call it without the lock.
Result<std::string> core_new_agent(Core& core, const NewChat& request);

/// What a new chat of the agent would run with, or why it would be refused. Waits.
Result<agents::Choice> check_new_chat_choice(Core& core, AgentKind agent,
                                             const agents::Choice& choice);

/// The folder that the text names, if that exists. Reads files.
Result<Path> resolve_new_chat_folder(const CoreConfig& config, std::string_view folder);

}  // namespace pelko::chats
