#pragma once

#include <string_view>

#include "core/deck/finished_cards.h"
#include "core/state/config.h"
#include "core/state/core_state.h"

/// What an earlier run left unfinished, or an earlier version wrote differently.
namespace pelko::service {

/// The notice that gives back the reply to a chat's card, which Pelko closed too early to send, or
/// which the agent refused for `reason`.
Card unsent_reply_card(const Card& answered, std::string_view text, Timestamp now,
                       std::string_view reason = deck::closed_reason);

/// Adds the notice for a reply that may or may not have reached the chat's agent. `answered` is the
/// card that it answered.
void restore_inflight_reply(CoreState& state, std::string_view chat_id, AgentKind agent,
                            std::string_view text, Timestamp now, const Card* answered = nullptr);

/// Adds the notice for words that never left Pelko for the chat's agent.
void restore_unsent_reply(CoreState& state, std::string_view chat_id, AgentKind agent,
                          std::string_view text, Timestamp now);

/// Adds the notice for an answer that was still held for undo, if it had something to say.
void restore_held_reply(CoreState& state, const PersistedHeld& held, Timestamp now);

/// What the Antigravity editor keeps as the last message of each of its chats whose finished card
/// has no saved one. Reads the conversations' files; takes no lock.
ById<std::string> antigravity_last_messages(const CoreConfig& config, const CoreState& state);

/// Leaves every finished card with a record or marked as a notice, and takes the reply button off
/// those whose chat is out of reach until it checks in again. `antigravity_messages` stand in for
/// the saved messages that the editor's chats lack.
void repair_restored_cards(CoreState& state, const ById<std::string>& antigravity_messages);

}  // namespace pelko::service
