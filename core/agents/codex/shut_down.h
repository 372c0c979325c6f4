#pragma once

#include <string>

#include "core/state/core.h"

/// What becomes of the user's words to Codex when Pelko closes.
namespace pelko::codex {

/// Hands a last reply to a chat that runs outside Pelko and so outlives it. False when the chat is
/// no such one or Codex did not take it in time. Waits; call it without the lock.
bool queue_last_reply(Core& core, const std::string& chat_id, std::string text);

/// Turns every text that Codex has not taken into a notice, and forgets the running chats.
void let_codex_chats_go(CoreState& state, Timestamp now);

}  // namespace pelko::codex
