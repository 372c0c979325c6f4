#pragma once

#include <optional>

#include "core/follow_ups/delivery.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// What the user does with an Antigravity chat, whichever form it has. The caller publishes the
/// change, and errors are for the user.
namespace pelko::antigravity {

bool is_antigravity_chat(const CoreState& state, std::string_view chat_id);
bool is_antigravity_card(const CoreState& state, const Card& card);

/// Carries out the answer to such a card. A reply that cannot be sent comes back as a notice. Words
/// of the answer that the record holds (`words`) go on as that entry.
void reply_to_antigravity(Core& core, CoreState& state, const Card& card, const Answer& answer,
                          std::optional<sessions::Words::Id> words);

/// Sends the reply to a card that the record holds as `id`, with the card that it answers, or keeps
/// it until the editor's bridge comes; the entry is the chat's road's to settle from then on. What
/// cannot go leaves the record and comes back on a notice, and the error says why.
Result<void> send_card_reply(Core& core, CoreState& state, sessions::Words::Id id);

/// Sends a message of the user's; `follow_up` names the follow-up of the chat's queue that it is.
Result<void> send_message(Core& core, CoreState& state, std::string_view chat_id, std::string text,
                          SendMode mode, std::optional<std::string> follow_up = std::nullopt);

Result<void> stop_turn(CoreState& state, std::string_view chat_id);

follow_ups::TurnAbilities turn_abilities(const CoreState& state, std::string_view chat_id);

}  // namespace pelko::antigravity
