/*
 * Looks cards up and moves them between the three places a store has for them: the deck, whose
 * index 0 is the top, the skipped list and the single held slot. Lookups try them in that order,
 * so a card that is both skipped and held is found in the skipped list. The sets of waiting and
 * reading ids live beside the lists, so merely moving a card leaves them alone; store_add_card
 * enters the waiting id and store_remove_card clears both.
 */
#include "core/store/cards.h"

#include <algorithm>
#include <limits>

#include "base/ids.h"
#include "base/utility.h"
#include "core/store/archive.h"
#include "core/store/sessions.h"

namespace pelko::inline store {
namespace {

template <class AnyStore>
auto* find_card_in(AnyStore& store, std::string_view card_id) {
    auto* card = store.deck.find(card_id);
    if (!card) card = store.skipped.find(card_id);
    if (!card && store.held && store.held->card.id == card_id) card = &store.held->card;
    return card;
}

/// Marks only the cards found where they are for changing.
template <class AnyStore>
auto session_cards_in(AnyStore& store, std::string_view chat_id) {
    std::vector<std::conditional_t<std::is_const_v<AnyStore>, const Card*, Card*>> found;
    for (auto* cards : {&store.deck, &store.skipped}) {
        for (const size_t place : cards->places_of_chat(chat_id)) found.push_back(&(*cards)[place]);
    }
    return found;
}

std::optional<Card> take_card(CardList& cards, std::string_view card_id) {
    const auto place = cards.place_of(card_id);
    if (!place) return std::nullopt;
    // Moved out before the erase, which destroys the element and shifts those behind it.
    Card card = std::move(cards[*place]);
    cards.erase(cards.cbegin() + std::ptrdiff_t(*place));
    return card;
}

}  // namespace

Card* find_card(Store& store, std::string_view card_id) {
    return find_card_in(store, card_id);
}

const Card* find_card(const Store& store, std::string_view card_id) {
    return find_card_in(store, card_id);
}

Card* listed_card(Store& store, std::string_view card_id) {
    Card* card = find_card(store, card_id);
    // Compared by address, not by id: a card that is skipped and held at once was found in the
    // skipped list and is still given.
    return store.held && card == &store.held->card ? nullptr : card;
}

bool has_card(const Store& store, std::string_view card_id) {
    return store.deck.has_id(card_id) || store.skipped.has_id(card_id) ||
           (store.held && store.held->card.id == card_id);
}

bool has_card_of_chat(const Store& store, std::string_view chat_id) {
    return store.deck.has_chat(chat_id) || store.skipped.has_chat(chat_id) ||
           (store.held && store.held->card.session_id == chat_id);
}

std::vector<Card*> cards_for_session(Store& store, std::string_view chat_id) {
    return session_cards_in(store, chat_id);
}

std::vector<const Card*> cards_for_session(const Store& store, std::string_view chat_id) {
    return session_cards_in(store, chat_id);
}

void store_add_card(Store& store, Card card) {
    if (card.session_id) store_unarchive(store, *card.session_id);
    refresh_card_session_state(store, card);
    // Has to come before the card is moved into the deck, which would leave its id unspecified.
    store.waiting_card_ids.insert(card.id);

    const auto is_hidden = [&](const Card& c) { return store.reading_card_ids.contains(c.id); };
    const auto is_request = [&](const Card& c) { return store.waiting_card_ids.contains(c.id); };
    auto& deck = store.deck;
    const auto top = std::ranges::find_if_not(deck, is_hidden);
    // The search starts behind the first card that is not being read and passes the unbroken run
    // of waiting ones. With R being read, W waiting and a deck of R, A, W, B, the top is A and the
    // new card lands before B. If the deck is empty or all of it is being read, the card goes to
    // the front.
    const auto place =
        top == deck.end() ? deck.begin() : std::find_if_not(top + 1, deck.end(), is_request);
    deck.insert(place, std::move(card));
}

bool store_bring_to_top(Store& store, std::string_view card_id) {
    auto card = take_card(store.deck, card_id);
    if (!card) {
        card = take_card(store.skipped, card_id);
        if (!card) return false;
        card->return_at.reset();
    }
    insert_card_at(store.deck, 0, *std::move(card));
    return true;
}

void store_return_skipped(Store& store) {
    // The list is emptied first; its cards then follow the deck's own in the order they had.
    auto skipped = std::exchange(store.skipped, {});
    for (Card& card : skipped.changing()) {
        card.return_at.reset();
        store.deck.push_back(std::move(card));
    }
}

std::optional<Card> store_remove_card(Store& store, std::string_view card_id) {
    // The caller's text may be the very entry that is erased.
    const std::string id(card_id);
    store.waiting_card_ids.erase(id);
    store.reading_card_ids.erase(id);

    // Must run while the card is still in the deck, since only the one at index 0 counts.
    if (!store.deck.empty() && store.deck.front().id == id) count_list_hint(store, store.deck[0]);
    auto card = take_card(store.deck, id);
    if (!card) card = take_card(store.skipped, id);
    // A card that was just skipped is held as well, and an undo must not bring it back.
    if (store.held && store.held->card.id == id) {
        // The held copy is given only if neither list had the card; otherwise the reset drops it.
        if (!card) card = std::move(store.held->card);
        store.held.reset();
    }
    return card;
}

bool store_discard_card(Store& store, std::string_view card_id) {
    // The skipped list is tried only when the deck had no such card.
    return take_card(store.deck, card_id) || take_card(store.skipped, card_id);
}

bool offers_list(const Card& card) {
    if (card.actions && !card.actions->empty()) return true;
    // Options count for a finished card alone, while actions count for every kind.
    return card.kind == CardKind::Finished && card.options && !card.options->empty();
}

bool count_list_hint(Store& store, const Card& card) {
    if (!offers_list(card)) return false;
    // Stops at the largest value instead of wrapping to 0; the result is true even then.
    if (store.list_hints_shown < std::numeric_limits<std::uint32_t>::max()) {
        ++store.list_hints_shown;
    }
    return true;
}

std::string push_own_notice(Store& store, std::string title, std::string body, Timestamp now) {
    std::string id = new_record_id("c");
    insert_card_at(store.deck, 0,
                   {.id = id,
                    .kind = CardKind::Brief,
                    .created_at = rfc3339_ms(now),
                    .title = std::move(title),
                    .body = std::move(body),
                    .primary = {.label = "Got it"}});
    return id;
}

void insert_card_at(CardList& cards, size_t index, Card card) {
    // An index past the end is cut to the size: 5 in a list of 3 becomes 3, which appends.
    cards.insert(cards.begin() + std::ptrdiff_t(std::min(index, cards.size())), std::move(card));
}

}  // namespace pelko::inline store
