#pragma once

#include "core/agents/antigravity/cli/state.h"

/// The thread of a chat with the tool. During a turn all of it is in memory, as the chat's live
/// items; between turns it is in its file. These take the lock, unless they are given the state.
namespace pelko::antigravity {

/// Brings the thread into memory for a turn.
void load_thread(Core& core, const std::string& chat_id);
/// Saves it when the turn is over. It stays in memory if that fails.
void save_thread(Core& core, const std::string& chat_id);

/// The whole thread, from wherever it is. Empty for a chat that is not, or no longer, one of ours.
std::vector<ThreadItem> cli_thread_items(Core& core, std::string_view chat_id);

/// The turn's first message has been handed to the tool, which has it now.
void note_prompt_sent(Core& core, const std::string& chat_id);
/// The tool has confirmed or refused the further message that the record holds as `prompt`.
void agy_cli_prompt_outcome(Core& core, std::string_view chat_id, sessions::Words::Id prompt,
                            const Result<void>& outcome);

/// Applies one of the tool's reports, and sends the follow-up that is due at this step.
void acp_session_update(Core& core, std::string_view chat_id, const json::Value& update);

bool has_tool_call_ended(const json::Value& update);

/// The agent's last message receives no more text.
void end_live_message(std::vector<ThreadItem>& items);

}  // namespace pelko::antigravity
