#pragma once

#include <optional>
#include <string_view>

#include "core/records/card.h"
#include "core/records/reading.h"

/// Earlier versions kept no record of the message that a finished card was made from, nor of what
/// a reading gave it.
namespace pelko::readings {

/// The record for such a card, if all that it shows could have come from this message. The card
/// loses next steps that could not. Nothing, and no change, for any other card.
std::optional<CardRecord> adopt_legacy_card(Card& card, std::string_view message);

/// What a reading gave the card, with the buttons that it lost while its chat was out of reach.
/// Nothing for a card that was not read.
std::optional<AppliedCard> applied_from_card(const Card& card, std::string_view message);

}  // namespace pelko::readings
