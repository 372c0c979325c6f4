#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/core.h"

/// Putting cards into the deck and taking them out, together with what is kept beside them. The
/// cards of waiting agents have their own way in: "core/sessions/open_requests.h".
namespace pelko::deck {

/// What becomes of a notice when its chat ends another turn.
enum class OnNextTurn { Replace, Keep };

/// Adds a notice at the end of the deck, or at its top. Its chat leaves the archive.
void push_card(CoreState& state, Card card, OnNextTurn fate);
void push_notice_card(CoreState& state, Card card);

/// Puts any card at the top of the deck. Its chat leaves the archive.
void push_card_front(Store& store, Card card);

/// Replaces the card of the same id where it stands, or appends. A card that the user put off stays
/// put off while it tells of the same message, and comes back when it tells of a newer one.
void update_card(Store& store, Card card);

/// Removes a card from wherever it is, with all that is kept beside it.
std::optional<Card> remove_card(CoreState& state, std::string card_id);
void remove_card_record(CoreState& state, std::string_view card_id);

/// Forgets what was kept beside cards that are gone.
void prune_card_readings(CoreState& state);

/// Offers the card to whoever notifies the user, unless an agent started its chat or this computer
/// does not show it.
void announce_new_card(Core& core, const CoreState& state, Card card);

/// Fills in what the card lacks of its chat's agent, title, project and starter from another card.
void card_live_fields(Card& card, const Card& other);

/// The card that waits out its undo window, if it is one of this chat's.
const Card* held_card_of(const Store& store, std::string_view chat_id);

}  // namespace pelko::deck
