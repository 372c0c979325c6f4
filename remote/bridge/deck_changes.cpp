/*
 * Turns the app's state into the deck that phones see, and two such decks into a list of changes.
 * Chats and cards are matched by id and compared whole, and within each kind the removals come
 * before the additions. The predicates then judge that list against the older deck, to tell
 * whether it can wait and whether offline phones should get it. Splitting comes last and asks the
 * notice book which changes must be kept apart.
 */
#include "remote/bridge/deck_changes.h"

#include <ranges>
#include <unordered_map>

#include "base/utility.h"

namespace pelko::bridge {
namespace {

using wire::DeckChange;

// The index borrows the ids and items from `items`, so the vector must outlive it unchanged. Of
// two items with one id, the first is kept.
template <class Item>
auto index_by_id(const std::vector<Item>& items) {
    std::unordered_map<std::string_view, const Item*> index(items.size());
    for (const Item& item : items) index.emplace(item.id, &item);
    return index;
}

// A new order alone is no difference: {a, b} to {b, a} gives nothing, while {a, b} to {b changed,
// c} gives Removed a, Updated b, Updated c.
template <class Removed, class Updated, class Item>
void diff_lists(const std::vector<Item>& before, const std::vector<Item>& after,
                DeckChanges& changes) {
    const auto old_items = index_by_id(before);
    const auto new_items = index_by_id(after);
    for (const Item& item : before) {
        if (!new_items.contains(item.id)) changes.emplace_back(Removed{item.id});
    }
    for (const Item& item : after) {
        const auto* old = lookup(old_items, item.id);
        if (!old || **old != item) changes.emplace_back(Updated{item});
    }
}

// A chat's change never does, and a card's removal does only if the book holds a notice for that
// card.
bool may_call_for_notice(const DeckChange& change, const NoticeBook& book) {
    const auto* removed = std::get_if<wire::CardRemoved>(&change);
    return removed ? book.notified(removed->card_id) != nullptr
                   : std::holds_alternative<wire::CardAdded>(change);
}

}  // namespace

Deck deck_of(const AppState& state, const Machine& machine) {
    Deck deck{machine, state.sessions, state.deck, state.skipped};
    for (Session& chat : deck.sessions) chat.machine = machine;
    for (auto* cards : {&deck.deck, &deck.skipped}) {
        for (Card& card : *cards) {
            card.machine = machine;
            // Taken after the machine is filled in, so that it is the fingerprint of the card as
            // it will be compared and sent.
            card.revision = card_fingerprint(card);
        }
    }
    return deck;
}

DeckChanges diff_decks(const Deck& before, const Deck& after) {
    DeckChanges changes;
    diff_lists<wire::SessionRemoved, wire::SessionUpdated>(before.sessions, after.sessions,
                                                           changes);
    diff_lists<wire::CardRemoved, wire::CardAdded>(before.deck, after.deck, changes);
    return changes;
}

// `diff_decks` does not look at the skipped cards, so this has to be asked separately. Ids and
// creation times are compared in sequence, so a new order counts too.
bool finished_refs_differ(const Deck& before, const Deck& after) {
    const auto refs = [](const Deck& deck) {
        return deck.skipped | std::views::filter([](const Card& card) {
                   return card.kind == CardKind::Finished;
               }) |
               std::views::transform(
                   [](const Card& card) { return std::tie(card.id, card.created_at); });
    };
    return !std::ranges::equal(refs(before), refs(after));
}

// Puts the new time into a copy of the old chat; if the two are then equal, nothing else moved.
// Card changes, removals and new chats have no old chat and give false. An empty list gives true,
// so the caller checks for that first.
bool only_last_active_changed(const Deck& before, const DeckChanges& changes) {
    return std::ranges::all_of(changes, [&](const DeckChange& change) {
        const auto* updated = std::get_if<wire::SessionUpdated>(&change);
        const Session* old =
            updated ? find_by(before.sessions, updated->session.id, &Session::id) : nullptr;
        if (!old) return false;
        Session moved = *old;
        moved.last_active = updated->session.last_active;
        return moved == updated->session;
    });
}

bool is_interesting(const Deck& before, const DeckChanges& changes) {
    // CardAdded also stands for a card that merely changed, so only an id that the old deck lacked
    // is news.
    const Overloaded is_news{[&](const wire::CardAdded& added) {
                                 return !contains(before.deck, added.card.id, &Card::id);
                             },
                             [&](const wire::SessionUpdated& updated) {
                                 const Session* old =
                                     find_by(before.sessions, updated.session.id, &Session::id);
                                 return !old || old->state != updated.session.state;
                             },
                             [](const auto& /*removed*/) { return true; }};
    return std::ranges::any_of(changes, [&](auto& change) { return std::visit(is_news, change); });
}

std::vector<DeckChanges> split_deck_changes(DeckChanges changes, const NoticeBook& book) {
    std::vector<DeckChanges> batches;
    bool has_marked = false;
    for (DeckChange& change : changes) {
        const bool is_marked = may_call_for_notice(change, book);
        // Batches after the first start with a marked change, so `has_marked` needs no reset. With
        // chat s and new cards A and B, s and A share a batch and B gets its own.
        if (batches.empty() || (is_marked && has_marked)) batches.emplace_back();
        has_marked |= is_marked;
        batches.back().push_back(std::move(change));
    }
    return batches;
}

}  // namespace pelko::bridge
