/*
 * Checks that the lookups of a CardList give what a plain search gives, whatever was done to the
 * list or to a card in it. The first two tests run tables of named steps in order on one list, so
 * each step starts from what the earlier ones left, and the lookups are compared with a walk after
 * each. The walks take the list const and read the cards directly, so they do not lean on the
 * lookups under test. The last two tests change a card through a reference kept past a lookup,
 * which must end in std::logic_error unless NDEBUG is defined.
 */
#include "core/store/card_list.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "tests/support/sample_cards.h"

namespace pelko::test {
namespace {

Card card(const char* id) {
    return sample_card(id, CardKind::Finished, "chat");
}

/// The first card of the id, as a search from the front finds it.
const Card* searched(const CardList& cards, std::string_view id) {
    const auto found = std::ranges::find(cards, id, &Card::id);
    return found == cards.end() ? nullptr : &*found;
}

TEST(CardList, FindsTheFirstCardOfAnIdWhereverTheCardsWent) {
    CardList cards = {card("a"), card("b")};
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"as made", [] {}},
        {"a card at the end", [&] { cards.push_back(card("c")); }},
        {"one at the front", [&] { cards.insert(cards.begin(), card("d")); }},
        {"one taken out", [&] { cards.erase(cards.begin() + 1); }},
        {"some taken", [&] { std::ignore = cards.take_if([](auto& c) { return c.id == "d"; }); }},
        {"an id changed", [&] { cards[0].id = "e"; }},
        {"an id twice", [&] { cards.insert(cards.begin(), card("c")); }},
        {"the first of them gone", [&] { cards.erase(cards.begin()); }},
        {"all replaced",
         [&] {
             // Two cards share the id f here, and the later steps build on that: with a put in
             // front and b at the end the list is [a, f, b, f, b], and taking out the first two
             // leaves [b, f, b], where b is first found at 0 and f at 1.
             cards = std::vector{card("f"), card("b"), card("f")};
         }},
        {"one at the front of those", [&] { cards.insert(cards.begin(), card("a")); }},
        {"an id again at the end", [&] { cards.push_back(card("b")); }},
        {"the cards before the first of an id gone",
         [&] { cards.erase(cards.begin(), cards.begin() + 2); }},
        {"one taken from between",
         [&] { std::ignore = cards.take_if([](auto& c) { return c.id == "b"; }); }},
        {"some put in before the first of an id",
         [&] {
             const std::vector more = {card("d"), card("f")};
             cards.insert(cards.begin(), more.begin(), more.end());
         }},
        {"an id again after one was put before its first",
         [&] {
             cards = std::vector{card("a"), card("c")};
             // This lookup finds c at 1 before the next two changes. The insertion then moves that
             // card to 2, and the c pushed to 3 must not be taken for the first.
             std::ignore = cards.find("c");
             cards.insert(cards.begin(), card("b"));
             cards.push_back(card("c"));
         }},
        {"all gone", [&] { cards.clear(); }},
    };
    for (const auto& [what, change] : steps) {
        change();
        for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
            // Searched anew after each change, since a change can move the cards in memory.
            // Addresses are compared, not ids, so of two cards with one id only the first will do:
            // for [c, e, c] the answer must be the card at 0.
            const Card* expected = searched(cards, id);
            EXPECT_EQ(std::as_const(cards).find(id), expected) << what << ": " << id;
            EXPECT_EQ(cards.find(id), expected) << what << ": " << id;
        }
    }
}

Card card(const char* id, const char* chat_id) {
    return sample_card(id, CardKind::Finished, chat_id);
}

/// The places of the cards that match, as a walk along the list finds them.
template <class Predicate>
std::vector<size_t> walked(const CardList& cards, Predicate matches) {
    std::vector<size_t> places;
    for (size_t i = 0; i < cards.size(); ++i) {
        if (matches(cards[i])) places.push_back(i);
    }
    return places;
}

/// Every lookup of the list gives what a walk along it gives.
void expect_lookups_walk(const CardList& cards, std::string_view what) {
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        const auto first = walked(cards, [&](const Card& c) { return c.id == id; });
        // No match must give an empty optional, and several matches the lowest place: after the
        // first refill a is at 0 and at 4, so the answer is 0.
        EXPECT_EQ(cards.place_of(id), first.empty() ? std::nullopt : std::optional(first[0]))
            << what << ": card " << id;
    }
    // The empty id is asked for too: a card whose chat was reset is not in the chat with the empty
    // id, because an empty optional does not equal an empty string.
    for (const char* chat_id : {"x", "y", "z", ""}) {
        EXPECT_EQ(cards.places_of_chat(chat_id),
                  walked(cards, [&](const Card& c) { return c.session_id == chat_id; }))
            << what << ": chat " << chat_id;
    }
    EXPECT_EQ(cards.places_with_expiry(),
              walked(cards, [](const Card& c) { return c.expires_at.has_value(); }))
        << what << ": expiring";
}

TEST(CardList, LooksUpByIdChatAndExpiryAsAWalkDoesAfterEveryChange) {
    CardList cards;
    const auto refill = [&] {
        cards = {card("a", "x"), card("b", "y"), card("c", "x"), card("d", "z"), card("a", "y")};
    };
    // Each change goes through one road that can change the list or a card in it.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"made", refill},
        {"an element", [&] { cards[1].session_id = "x"; }},
        {"at", [&] { cards.at(2).id = "e"; }},
        {"front", [&] { cards.front().expires_at = "2025-06-01T10:00:00.000Z"; }},
        {"back", [&] { cards.back().session_id.reset(); }},
        {"found by id", [&] { cards.find("d")->session_id = "y"; }},
        {"a changing iterator",
         [&] {
             for (Card& c : cards.changing()) c.session_id = c.id == "e" ? "z" : "x";
         }},
        {"one place of a changing iterator",
         [&] { cards.changing(cards.begin() + 3)->expires_at = "2025-06-02T10:00:00.000Z"; }},
        {"an iterator's offset", [&] { cards.changing().begin()[4].id = "c"; }},
        {"two swapped", [&] { std::swap(cards[0], cards[3]); }},
        {"sorted", [&] { std::ranges::sort(cards.changing(), {}, &Card::session_id); }},
        {"reversed", [&] { std::ranges::reverse(cards.changing()); }},
        {"one moved away and left behind",
         [&] {
             // The card at 2 stays in the list after its contents were moved out, so the lookups
             // must go by what it holds now, not by what it held before.
             const Card moved = std::move(cards[2]);
             cards[1] = moved;
         }},
        {"pushed", [&] { cards.push_back(card("b", "z")); }},
        {"emplaced", [&] { cards.emplace_back(card("e", "")); }},
        {"put in at the front", [&] { cards.insert(cards.begin(), card("d", "y")); }},
        {"some put in between",
         [&] {
             const std::vector more = {card("a", "z"), card("c", "y")};
             cards.insert(cards.begin() + 2, more.begin(), more.end());
         }},
        {"one taken out", [&] { cards.erase(cards.begin() + 1); }},
        {"some taken out", [&] { cards.erase(cards.begin() + 2, cards.begin() + 4); }},
        {"taken if",
         [&] { std::ignore = cards.take_if([](auto& c) { return c.session_id == "x"; }); }},
        {"erased if", [&] { erase_if(cards, [](auto& c) { return c.id == "d"; }); }},
        {"changed after some went", [&] { cards[0].id = "a"; }},
        {"cleared", [&] { cards.clear(); }},
        {"refilled", refill},
        {"given a vector",
         [&] {
             cards = std::vector{card("c", "z"), card("c", "y")};
         }},
        {"copied and changed",
         [&] {
             // The copy and the list must not share what they look up by: erasing from the copy
             // shifts its places, while the list must still find its three cards at 0, 1 and 2.
             CardList copy = cards;
             copy[0].session_id = "x";
             copy.push_back(card("e", "x"));
             cards = copy;
             copy.erase(copy.begin());
         }},
        {"moved from another", [&] { cards = CardList{card("b", "x")}; }},
    };
    for (const auto& [what, change] : steps) {
        change();
        expect_lookups_walk(cards, what);
        // A change right after a lookup is seen as well.
        if (!cards.empty()) cards[cards.size() - 1].session_id = "y";
        expect_lookups_walk(cards, std::string(what) + ", then the last card's chat changed");
    }
}

// A card is changed through the access that marked it, before the next lookup: one changed
// through a reference kept past a lookup is a fault, which a build with assertions stops at.
TEST(CardList, AChangeThroughAnAccessKeptPastALookupIsStoppedWhereAssertionsAre) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked only where assertions are";
#else
    const std::pair<const char*, std::function<void(Card&)>> changes[] = {
        {"its id", [](Card& c) { c.id = "c"; }},
        {"its chat", [](Card& c) { c.session_id = "y"; }},
        {"its expiry", [](Card& c) { c.expires_at = "2025-06-01T10:00:00.000Z"; }},
        {"the card replaced", [](Card& c) { c = card("b", "z"); }},
    };
    for (const auto& [what, change] : changes) {
        CardList cards = {card("a", "x"), card("b", "y")};
        Card& kept = cards[0];
        EXPECT_EQ(cards.places_of_chat("x"), std::vector<size_t>{0}) << what;
        change(kept);
        // The lookup is by id for each of the changes, so a changed chat or expiry must be noticed
        // even by a lookup that does not ask about it.
        EXPECT_THROW(std::ignore = cards.place_of("a"), std::logic_error) << what;
    }
#endif
}

// A long list is walked once in so many lookups, not at each, but the walk comes.
TEST(CardList, AChangeThroughAnAccessKeptPastALookupInALongListIsStoppedAsItIsLookedUp) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked only where assertions are";
#else
    std::vector<Card> many;
    for (int index = 0; index < 1000; ++index) {
        many.push_back(card(fmt::format("card-{}", index).c_str(), "x"));
    }
    CardList cards(std::move(many));
    Card& kept = cards[0];
    EXPECT_TRUE(cards.has_id("card-1"));
    kept.id = "changed";
    // The changed card is the one at 0 while the lookups ask for card-1, so their answer alone
    // would not show the change. The first lookups may miss it, but it has to be met within as
    // many lookups as there are cards, here 1000.
    EXPECT_THROW(
        {
            for (size_t lookup = 0; lookup < cards.size(); ++lookup) {
                std::ignore = cards.has_id("card-1");
            }
        },
        std::logic_error);
#endif
}

}  // namespace
}  // namespace pelko::test
