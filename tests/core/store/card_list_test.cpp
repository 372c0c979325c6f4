#include "core/store/card_list.h"

#include <functional>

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
             std::ignore = cards.find("c");
             cards.insert(cards.begin(), card("b"));
             cards.push_back(card("c"));
         }},
        {"all gone", [&] { cards.clear(); }},
    };
    for (const auto& [what, change] : steps) {
        change();
        for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
            const Card* expected = searched(cards, id);
            EXPECT_EQ(std::as_const(cards).find(id), expected) << what << ": " << id;
            EXPECT_EQ(cards.find(id), expected) << what << ": " << id;
        }
    }
}

}  // namespace
}  // namespace pelko::test
