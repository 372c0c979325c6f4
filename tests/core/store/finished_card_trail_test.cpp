/*
 * Checks that a FinishedCardTrail, brought up to date after changes to a CardList, holds the same
 * finished cards in the same order as a full walk of the list. Following takes two steps: follow
 * compares the trail with the list and gives the changes, and catch_up takes those changes into
 * the trail. One test fixes how many cards each kind of change makes it read, one runs random
 * changes, and one fixes the contents of the entries.
 */
#include "core/store/finished_card_trail.h"

#include <gmock/gmock.h>

#include <functional>
#include <random>

#include "tests/support/sample_cards.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

Card card(const char* id, const char* chat, CardKind kind = CardKind::Finished) {
    return sample_card(id, kind, chat);
}

/// The finished cards as a walk along the list finds them.
std::vector<FinishedCard> walked(const CardList& cards) {
    std::vector<FinishedCard> found;
    for (const Card& each : cards) {
        // The walk asks the class's own finished_card which cards count, so a comparison with it
        // tests the following and not that choice. What an entry holds is pinned down by
        // KeepsWhatTheCardSays.
        if (auto finished = FinishedCardTrail::finished_card(each)) found.push_back(*finished);
    }
    return found;
}

/// Brings the trail to the list; gives how many cards it read.
size_t follow(FinishedCardTrail& trail, const CardList& cards) {
    auto changes = trail.follow(cards);
    // Taken before the move below, since the changes are handed over to catch_up there.
    const size_t read = changes.cards_read();
    trail.catch_up(std::move(changes));
    return read;
}

void expect_walk(const FinishedCardTrail& trail, const CardList& cards, const std::string& what) {
    const std::vector<FinishedCard> followed(trail.cards().begin(), trail.cards().end());
    EXPECT_EQ(followed, walked(cards)) << what;
    for (const char* chat : {"x", "y", "z", "w"}) {
        const bool has_finished = std::ranges::any_of(
            walked(cards), [&](const FinishedCard& each) { return each.chat_id == chat; });
        EXPECT_EQ(trail.has_chat(chat), has_finished) << what << ": chat " << chat;
    }
}

// Each change goes through one road that can change the list or a card in it; a trail that follows
// after each finds what a walk does, and reads only the cards that changed.
TEST(FinishedCardTrail, FindsWhatAWalkDoesReadingOnlyTheCardsThatChanged) {
    CardList cards;
    FinishedCardTrail trail;
    CardList kept_aside;
    // The last value of a step is the number of cards that the trail may read for it. Taking cards
    // out costs nothing, as those left have not changed. Reversing costs all four, since
    // changing() gives access to each of them, and assigning a whole list costs as many as it
    // holds.
    const std::tuple<const char*, std::function<void()>, size_t> steps[] = {
        {"made",
         [&] {
             cards = {card("a", "x"), card("b", "y", CardKind::Question), card("c", "x"),
                      card("d", "z")};
         },
         4},
        {"nothing", [] {}, 0},
        {"only read", [&] { std::ignore = std::as_const(cards).find("c"); }, 0},
        {"a question finished", [&] { cards[1].kind = CardKind::Finished; }, 1},
        {"a chat changed", [&] { cards.find("c")->session_id = "w"; }, 1},
        {"a new turn's time", [&] { cards.back().created_at = "2025-06-02T10:00:00.000Z"; }, 1},
        {"given to a routine",
         [&] {
             cards.front().routine = RoutineTag{"r", "Nightly"};
         },
         1},
        {"its chat taken away", [&] { cards[2].session_id.reset(); }, 1},
        {"put in at the front", [&] { cards.insert(cards.begin(), card("e", "y")); }, 1},
        {"pushed", [&] { cards.push_back(card("f", "x")); }, 1},
        {"kept aside", [&] { kept_aside = cards; }, 0},
        {"one taken out", [&] { cards.erase(cards.begin() + 2); }, 0},
        {"some taken",
         [&] { std::ignore = cards.take_if([](auto& c) { return c.session_id == "y"; }); }, 0},
        {"brought to the top",
         [&] {
             // Only the card put in again counts as changed: [a, c, d, f] becomes [f, a, c, d],
             // and one card is read. The three that merely shift by one place are not read again.
             auto moved = cards.back();
             cards.erase(cards.end() - 1);
             cards.insert(cards.begin(), std::move(moved));
         },
         1},
        {"reversed", [&] { std::ranges::reverse(cards.changing()); }, 4},
        {"what was kept aside put back", [&] { cards = kept_aside; }, 6},
        {"given a vector",
         [&] {
             cards = std::vector{card("g", "z"), card("h", "z")};
         },
         2},
        {"cleared", [&] { cards.clear(); }, 0},
    };
    for (const auto& [what, change, read] : steps) {
        change();
        // The trail follows after every step, so the count belongs to this step alone and not to a
        // sum of several.
        EXPECT_EQ(follow(trail, cards), read) << what;
        expect_walk(trail, cards, what);
    }
}

// Any list of changes, with a seed that a failure prints.
TEST(FinishedCardTrail, FollowsAnyChangesAsAWalkFindsThem) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        std::mt19937 random(seed);
        // The count must be at least 1: with 0, count - 1 would wrap around to the largest size_t.
        const auto pick = [&](size_t count) {
            return std::uniform_int_distribution<size_t>(0, count - 1)(random);
        };
        const char* chats[] = {"x", "y", "z", "w"};
        // Finished stands here twice so that two picks in three give it, and the trail has enough
        // to hold.
        const CardKind kinds[] = {CardKind::Finished, CardKind::Finished, CardKind::Question};
        CardList cards;
        CardList copy;
        FinishedCardTrail trail;
        int next_id = 0;
        for (int step = 0; step < 40; ++step) {
            const auto new_card = [&] {
                return card(fmt::format("c{}", next_id++).c_str(), chats[pick(4)], kinds[pick(3)]);
            };
            // An empty list can only be inserted into, as the other cases that pick a card need at
            // least one. The insertion picks from size() + 1 places, so it can also put a card at
            // the end.
            switch (cards.empty() ? 0 : pick(7)) {
                case 0:
                    cards.insert(cards.begin() + std::ptrdiff_t(pick(cards.size() + 1)),
                                 new_card());
                    break;
                case 1:
                    cards.erase(cards.begin() + std::ptrdiff_t(pick(cards.size())));
                    break;
                case 2:
                    cards[pick(cards.size())].session_id = chats[pick(4)];
                    break;
                case 3:
                    cards[pick(cards.size())].kind = kinds[pick(3)];
                    break;
                case 4:
                    copy = cards;
                    break;
                case 5:
                    // Until a copy has been made this empties the list, and the next step then
                    // inserts. Later it brings back cards that the trail may have dropped or seen
                    // changed since.
                    cards = copy;
                    break;
                case 6:
                    std::swap(cards[pick(cards.size())], cards[pick(cards.size())]);
                    break;
            }
            // The trail need not follow after every change.
            if (pick(3) != 0) {
                // Runs in about two steps of three, so the trail often has several changes to take
                // in at once, such as a card put in and taken out again before it looked.
                follow(trail, cards);
                expect_walk(trail, cards, fmt::format("step {}", step));
            }
        }
    }
}

TEST(FinishedCardTrail, KeepsWhatTheCardSays) {
    CardList cards = {card("a", "x"), card("b", "y", CardKind::Question)};
    cards.back().kind = CardKind::Finished;
    // A time that cannot be parsed does not keep the card out of the trail: its entry is there
    // with an empty time.
    cards.back().created_at = "not a time";
    FinishedCardTrail trail;
    follow(trail, cards);
    EXPECT_THAT(std::vector(trail.cards().begin(), trail.cards().end()),
                ElementsAre(FinishedCard{"a", "x", parse_rfc3339("2025-06-01T10:00:00.000Z")},
                            FinishedCard{"b", "y", std::nullopt}));
    cards.clear();
    follow(trail, cards);
    EXPECT_THAT(std::vector(trail.cards().begin(), trail.cards().end()), IsEmpty());
}

}  // namespace
}  // namespace pelko::test
