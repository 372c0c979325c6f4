#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/card.h"

/// The look of the cards that tell of a finished turn. Nothing here touches the deck.
namespace pelko::deck {

enum class Replies { Possible, Impossible };

/// What the agent finished with and, where a reply can reach it, the ways to give one.
Card finished_turn_card(std::string id, Timestamp now, std::string_view chat_id,
                        std::string_view message, Replies replies);

/// Whether the agent's words were too long for the title.
bool has_cut_title(const Card& card);

void put_ahead_of_body(Card& card, const std::optional<std::string>& lead);

inline constexpr std::string_view default_decline = "No, not yet";

/// Makes the main button send `send`, and offers `default_decline` unless the card has replies.
void not_yet_option(Card& card, std::string_view label, std::string_view send);

/// The further button of a card that asks something.
Secondary done_without_answering();

/// Takes away the card's lists and ready-made replies, and leaves its buttons.
void clear_answer_choices(Card& card);

/// Leaves "Done" as the card's only button.
void mark_card_done(Card& card);

/// Leaves "Reply" and "Done" as the card's buttons.
void make_reply_card(Card& card);

inline constexpr std::string_view undelivered_title = "Your reply did not reach it.";
/// The title of a notice whose words may have reached the agent: it claims no more than its reason.
inline constexpr std::string_view unconfirmed_title = "Delivery unconfirmed.";
/// Whether a notice of that title gives the user's words back, with a reply button for as long as
/// its chat takes a reply: it follows the chat's reach and a restart as such notices do.
constexpr bool gives_words_back(std::string_view title) {
    return title == undelivered_title || title == unconfirmed_title;
}
/// The title of a notice of words that were on their way to the agent as Pelko closed.
inline constexpr std::string_view closed_unconfirmed_title =
    "Pelko closed before it could confirm delivery.";
/// Whether a notice of that title gives back words that may have reached the agent all the same.
constexpr bool may_have_reached(std::string_view title) {
    return title == unconfirmed_title || title == closed_unconfirmed_title;
}
/// Stands before the user's words in the body of such a notice.
inline constexpr std::string_view written_text_lead = "What you wrote: “";

/// The notice that gives the user back a text which could not be delivered, and says why.
Card reply_failed_card(std::string_view chat_id, std::string_view reason, std::string_view written,
                       Timestamp now);
/// The same notice for a text that the agent did not confirm it got, and may have: its title claims
/// no more than that.
Card reply_unconfirmed_card(std::string_view chat_id, std::string_view reason,
                            std::string_view written, Timestamp now);

}  // namespace pelko::deck
