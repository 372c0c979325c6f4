/*
 * Each function adds one family of commands to the dispatcher it is given. Handlers such as those
 * of the state, remote and routine families capture their core, account or bridge by reference, so
 * these must outlive the calls.
 */
#pragma once

#include "app/commands/dispatcher.h"

namespace pelko::account {
struct Account;
}
namespace pelko::bridge {
class Bridge;
}

/// The commands that need no window, one family to a file. `Backend` adds them all.
namespace pelko::commands {

void add_state_commands(Dispatcher& commands, Core& core, bridge::Bridge& bridge);
void add_deck_commands(Dispatcher& commands, Core& core);
void add_chat_commands(Dispatcher& commands, Core& core);
void add_chat_action_commands(Dispatcher& commands, Core& core);
void add_attachment_commands(Dispatcher& commands, Core& core);
void add_claude_account_commands(Dispatcher& commands, Core& core);
void add_connection_commands(Dispatcher& commands, Core& core);
// Takes the account instead of the core, because its handlers work on joining, pairing and devices
// through it.
void add_remote_commands(Dispatcher& commands, account::Account& account);
void add_computer_commands(Dispatcher& commands, bridge::Bridge& bridge);
void add_antigravity_commands(Dispatcher& commands, Core& core);
void add_routine_commands(Dispatcher& commands, Core& core);

}  // namespace pelko::commands
