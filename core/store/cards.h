#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/store/store.h"

/// Finding cards, and moving them into and out of the deck.
namespace pelko::inline store {

/// The card of that id in the deck, else the skipped list, else the held slot; null when there is
/// none. Pointers to cards last until the lists next change.
Card* find_card(Store& store, std::string_view card_id);
const Card* find_card(const Store& store, std::string_view card_id);
/// The card in the deck or among the skipped ones; null for one that is answered or gone.
Card* listed_card(Store& store, std::string_view card_id);

/// Whether the deck, the skipped list or the held slot has a card of that id, or of that chat.
/// Each is a lookup: a pass over other records that asks it for each costs what those records are.
bool has_card(const Store& store, std::string_view card_id);
bool has_card_of_chat(const Store& store, std::string_view chat_id);

/// The chat's cards in the deck and then in the skipped list. The held card is not among them.
std::vector<Card*> cards_for_session(Store& store, std::string_view chat_id);
std::vector<const Card*> cards_for_session(const Store& store, std::string_view chat_id);

/// Adds a card whose agent waits for the answer. It queues behind the card that the user is looking
/// at and behind the requests that came before it.
void store_add_card(Store& store, Card card);

/// False when the card is neither in the deck nor skipped.
bool store_bring_to_top(Store& store, std::string_view card_id);

/// Moves every skipped card to the end of the deck, whenever it was to return.
void store_return_skipped(Store& store);

/// Takes the card out of wherever it is; a held one loses its answer.
std::optional<Card> store_remove_card(Store& store, std::string_view card_id);

/// Drops the card from the deck, else from the skipped list, and touches nothing else.
bool store_discard_card(Store& store, std::string_view card_id);

/// Whether the card offers actions to tick or, at the end of a turn, options to pick.
bool offers_list(const Card& card);

/// Counts a card that leaves the top of the deck, if it offers a list; true when it does.
bool count_list_hint(Store& store, const Card& card);

/// Pelko's own word to the user, put at the top of the deck: a brief that asks for nothing but to
/// be put away, and that the state file does not keep. Gives its id.
std::string push_own_notice(Store& store, std::string title, std::string body, Timestamp now);

/// Puts a card back where it was taken from, or at the end of a list that has become shorter.
void insert_card_at(CardList& cards, size_t index, Card card);

/// Takes the cards that match out of the list. Both keep their order.
template <class Predicate>
std::vector<Card> take_cards_if(CardList& cards, Predicate matches) {
    return cards.take_if(matches);
}

}  // namespace pelko::inline store
