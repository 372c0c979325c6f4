#pragma once

#include <functional>

#include "core/agents/choice_check.h"
#include "core/state/core.h"

/// A new chat runs in the editor or with the command-line tool, by what the user chose and what is
/// there. These wait; call them without the lock. Errors are for the user.
namespace pelko::antigravity {

struct ChatStart {
    std::string prompt;
    agents::Choice choice;
    /// The folder to work in, or why the one that the user named will not do.
    Result<Path> folder;
    /// The user named none. A conversation of the editor then has no folder.
    bool is_default_folder = false;
    /// Runs under the lock that makes the chat known, unless the start fails.
    std::function<void(CoreState&, const std::string& chat_id)> on_start;
};

/// Gives the chat's id.
Result<std::string> start_antigravity_chat(Core& core, const ChatStart& start);

/// Whether a new chat could run with this choice.
Result<void> check_antigravity_choice(Core& core, const agents::Choice& choice);

}  // namespace pelko::antigravity
