#pragma once

#include "app/commands/dispatcher.h"

/// The commands that need no window, one family to a file. `Backend` adds them all.
namespace pelko::commands {

void add_state_commands(Dispatcher& commands, Core& core);
void add_deck_commands(Dispatcher& commands, Core& core);
void add_chat_commands(Dispatcher& commands, Core& core);
void add_chat_action_commands(Dispatcher& commands, Core& core);
void add_claude_account_commands(Dispatcher& commands, Core& core);
void add_connection_commands(Dispatcher& commands, Core& core);

}  // namespace pelko::commands
