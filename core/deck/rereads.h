#pragma once

#include <optional>
#include <string_view>

#include "core/state/card_state.h"

/// Whether a card still needs the helper model to read its message.
namespace pelko::deck {

enum class ReadingPass { First, Again };

/// Whether a reading that was asked for this message is still of use to the card.
bool reading_job_wanted(const CardState& cards, const Card& card, std::string_view message,
                        ReadingPass pass);

/// Whether a card that was read, but offers no choices, should have this message read again.
bool reread_due(const CardState& cards, const Card& card, std::string_view message);

/// Whether the card says that something is needed of the user, and offers nothing to choose from.
bool card_is_text_only(const Card& card);

/// The members that a reading gave the card; nothing for a card that was not read.
std::optional<AppliedCard> card_applied_fields(const Card& card);

}  // namespace pelko::deck
