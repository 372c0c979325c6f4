#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/deck/rereads.h"
#include "core/state/core.h"

/// When a card's message is read. All of this does nothing while the helper is off, and the caller
/// publishes the change.
namespace pelko::readings {

/// The card was just posted for the message that ended a turn. If a reading can add to it, it is
/// held back until it has one.
void start_turn_reading(Core& core, CoreState& state, const std::string& card_id,
                        std::string_view message);

/// The chat's cards may have come to take a reply, and so have a use for buttons: reads those that
/// were not read yet, or that are owed a better reading.
void hook_turn_reading(Core& core, CoreState& state, std::string_view chat_id);

/// Brings the chat's cards in line with its reach, and does the above if one changed. True then.
bool redeliver_and_read(Core& core, CoreState& state, std::string_view chat_id);

/// The card is back in the deck after an undo, and its reading goes on.
void rearm_card_reading(Core& core, CoreState& state, const std::string& card_id);

/// The reading that a finished card lacks for this message, unless one is asked for already.
std::optional<deck::ReadingPass> missing_reading(const CoreState& state, const Card& card,
                                                 std::string_view message);

}  // namespace pelko::readings
