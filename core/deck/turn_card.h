#pragma once

#include <string>
#include <string_view>

#include "core/records/card.h"

/// The look of the cards that tell of a finished turn. Nothing here touches the deck.
namespace pelko::deck {

enum class Replies { Possible, Impossible };

/// What the agent finished with and, where a reply can reach it, the ways to give one.
Card finished_turn_card(std::string id, Timestamp now, std::string_view chat_id,
                        std::string_view message, Replies replies);

/// Makes the main button send `send`, and offers "No, not yet" unless the card has replies.
void not_yet_option(Card& card, std::string_view label, std::string_view send);

/// Leaves "Done" as the card's only button.
void mark_card_done(Card& card);

/// Leaves "Reply" and "Done" as the card's buttons.
void make_reply_card(Card& card);

inline constexpr std::string_view undelivered_title = "Your reply did not reach it.";
/// Stands before the user's words in the body of such a notice.
inline constexpr std::string_view written_text_lead = "What you wrote: “";

/// The notice that gives the user back a text which could not be delivered, and says why.
Card reply_failed_card(std::string_view chat_id, std::string_view reason, std::string_view written,
                       Timestamp now);

}  // namespace pelko::deck
