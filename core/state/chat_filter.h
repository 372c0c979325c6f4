#pragma once

#include <string_view>

#include "core/state/core.h"

/// A headless host may serve some agents only, and only the chats that it started itself.
namespace pelko::inline state {

/// Whether Pelko started the chat or runs it.
bool is_app_run(const CoreState& state, std::string_view chat_id);

/// Whether the chat, or the card, counts on this computer. On a desktop every one does.
bool chat_filtered(const Core& core, const CoreState& state, std::string_view chat_id,
                   AgentKind agent);
bool card_filtered(const Core& core, const CoreState& state, const Card& card);

}  // namespace pelko::inline state
