#pragma once

#include <string_view>

#include "core/state/core_state.h"

/// What an earlier run left unfinished, or an earlier version wrote differently.
namespace pelko::service {

/// The notice that gives back the reply to a chat's card, which Pelko closed too early to send.
Card unsent_reply_card(const Card& answered, std::string_view text, Timestamp now);

/// Adds the notice for a reply that may or may not have reached the chat's agent.
void restore_inflight_reply(CoreState& state, std::string_view chat_id, AgentKind agent,
                            std::string_view text, Timestamp now);

/// Adds the notice for an answer that was still held for undo, if it had something to say.
void restore_held_reply(CoreState& state, const PersistedHeld& held, Timestamp now);

/// Leaves every finished card with a record or marked as a notice, and takes the reply button off
/// those whose chat is out of reach until it checks in again.
void repair_restored_cards(CoreState& state);

}  // namespace pelko::service
