#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/card.h"
#include "core/records/reading.h"

/// What a reading makes of a card. Nothing here touches the deck.
namespace pelko::readings {

inline constexpr std::string_view quiet_title = "Nothing needs you from this run.";

/// Gives a plain card for the message all that its record knows: the lead of its body, and its
/// reading or what an earlier one made of it. Without either, it gets `fallback_note`. A card that
/// takes no note ends with "Done" alone, and goes on saying why.
void apply_reading_to_card(Card& card, const CardRecord& record, std::string_view message,
                           const std::optional<NoSummary>& fallback_note = std::nullopt);

/// Sets the card's title, level and summary, and the ways to answer it.
void reading_card_buttons(Card& card, const Reading& reading, std::string_view message);

/// The card of a run that has nothing to report.
void make_quiet_card(Card& card, std::optional<std::string> body);

/// Each of these leaves one way to answer, beside marking the card done.
void offer_options(Card& card, std::vector<CardOption> options);
void offer_actions(Card& card, std::string_view verb, std::vector<ActionItem> actions);
void offer_go_ahead(Card& card, std::string_view label, std::string_view send,
                    std::vector<std::string> replies);
void offer_free_reply(Card& card, std::vector<std::string> replies);

}  // namespace pelko::readings
