/*
 * Checks the shared copies of the store's cards that CardCopies hands out round after round, one
 * kind for what is shown and one for what is saved. Each test changes the store step by step,
 * takes both kinds and compares them with store_app_state and store_recent_snapshot, which are
 * built from the store without them. Equal content is half of the demand: cards and runs that did
 * not change must also be the same shared objects as in the round before. The same CardCopies must
 * therefore serve all rounds of a test, as it carries the earlier copies forward.
 */
#include "core/store/card_copies.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "core/store/cards.h"
#include "core/store/saving.h"
#include "core/store/sessions.h"
#include "core/store/views.h"
#include "tests/core/store/store_fixture.h"

namespace pelko::test {
namespace {

using CardCopiesTest = StoreFixture;

// The steps build on each other and are not undone between rounds, so their order matters: "a card
// read" needs the cards marked by the two steps before it, and "a chat back" needs the chat erased
// just above.
TEST_F(CardCopiesTest, CopiesShowWhatTheStoreShowsOrKeepsAndShareWhatDidNotChange) {
    add_chat("chat");
    store_add_card(store, sample_card("kept", CardKind::Finished, "chat"));
    store_add_card(store, sample_card("changed", CardKind::Finished, "chat"));
    store.skipped = {sample_card("skipped", CardKind::Finished, "other")};
    for (Card& card : store.deck.changing()) refresh_card_session_state(store, card);

    // Each step changes what one of the copies must show, in the card or around it.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"nothing", [] {}},
        {"a card's body", [&] { find_card(store, "changed")->body = "Now this."; }},
        {"its chat's title", [&] { store.sessions.find("chat")->title = "Renamed"; }},
        {"its chat's starter", [&] { store.helpers["chat"] = {.started_by = AgentKind::Codex}; }},
        {"this computer's name",
         [&] {
             store.machine = Machine{"m1", "Desk"};
         }},
        {"nothing again", [] {}},
        {"this computer's other name",
         [&] {
             store.machine = Machine{"m1", "Office"};
         }},
        {"this computer's name gone", [&] { store.machine.reset(); }},
        {"a card's own computer",
         [&] {
             find_card(store, "kept")->machine = Machine{"m2", "Lap"};
         }},
        {"this computer named again",
         [&] {
             // By now one card has a computer of its own, so this round covers a deck in which
             // some cards have one and others do not.
             store.machine = Machine{"m1", "Desk"};
         }},
        {"its chat's project", [&] { store.sessions.find("chat")->session.project = "other"; }},
        {"its chat's agent",
         [&] { store.sessions.find("chat")->session.agent = AgentKind::Antigravity; }},
        {"its chat's routine", [&] { store.sessions.find("chat")->session.routine = "Nightly"; }},
        {"a starter of a chat without a record",
         [&] { store.helpers["other"] = {.started_by = AgentKind::Claude}; }},
        {"that starter gone", [&] { store.helpers.erase("other"); }},
        {"a card being read", [&] { store.reading_card_ids = {"changed"}; }},
        {"another card being read", [&] { store.reading_card_ids.insert("skipped"); }},
        {"a card read", [&] { store.reading_card_ids.clear(); }},
        {"a card waited for", [&] { store.waiting_card_ids = {"kept"}; }},
        {"a card no longer waited for", [&] { store.waiting_card_ids.clear(); }},
        {"a second card of an id",
         [&] {
             // Two cards now share an id, so copies cannot be matched by id alone. The different
             // body makes it visible if one card's copy is used for the other.
             auto twin = sample_card("changed", CardKind::Finished, "chat");
             twin.body = "Twin.";
             store.deck.push_back(std::move(twin));
         }},
        {"the second one gone", [&] { store.deck.erase(store.deck.end() - 1); }},
        {"a card gone", [&] { erase_if(store.deck, [](auto& c) { return c.id == "kept"; }); }},
        {"a card again",
         [&] { store.deck.push_back(sample_card("kept", CardKind::Finished, "chat")); }},
        {"a skipped card", [&] { store.skipped[0].title = "Later"; }},
        {"a request", [&] { store_add_card(store, sample_card("ask", CardKind::Permission)); }},
        {"a chat gone", [&] { store.sessions.erase("chat"); }},
        {"a chat back", [&] { add_chat("chat").title = "Back"; }},
    };
    CardCopies copies(CardCopies::Of::Shown);
    CardCopies saved_copies(CardCopies::Of::Saved);
    auto before = copies.take(store);
    // The result is dropped on purpose: the call gives the saved copies a first round, so that the
    // steps below test an update and not a first filling.
    saved_copies.take(store);
    for (const auto& [what, change] : steps) {
        change();
        const auto taken = copies.take(store);
        const AppState shown = store_app_state(store);
        EXPECT_EQ(cards_of(taken.deck), shown.deck) << what;
        EXPECT_EQ(cards_of(taken.skipped), shown.skipped) << what;
        const auto taken_saved = saved_copies.take(store);
        const Persisted saved = store_recent_snapshot(store, now);
        EXPECT_EQ(cards_of(taken_saved.deck), saved.deck) << what;
        EXPECT_EQ(cards_of(taken_saved.skipped), saved.skipped) << what;
        EXPECT_EQ(copies.card_counts(), counted_chat_cards(store)) << what;
        // After the loop this holds the last round, against which the sharing is checked below.
        before = taken;
    }

    // Only the card that changed is copied again.
    find_card(store, "changed")->body = "And then this.";
    const auto again = copies.take(store);
    const std::vector<SharedCard> deck(again.deck.begin(), again.deck.end());
    const std::vector<SharedCard> deck_before(before.deck.begin(), before.deck.end());
    ASSERT_EQ(deck.size(), 3);
    for (size_t i = 0; i < deck.size(); ++i) {
        // Places can be compared directly because no card moved between the two rounds. The check
        // goes both ways: the changed card must have a new copy, and the other two must still
        // point to the old ones.
        EXPECT_EQ(deck[i] == deck_before[i], store.deck[i].id != "changed") << i;
    }
    EXPECT_EQ(again.skipped.runs(), before.skipped.runs());
}

/// The copies of a round by card id.
std::map<std::string, SharedCard> by_id(const CardCopies::Taken& taken) {
    // Ids must be unique across both lists, or a later card would replace an earlier one here. The
    // map owns its copies, so they stay alive for as long as it does.
    std::map<std::string, SharedCard> copies;
    for (const auto* cards : {&taken.deck, &taken.skipped}) {
        for (const auto& card : *cards) copies[card->id] = card;
    }
    return copies;
}

TEST_F(CardCopiesTest, AChangeThroughAnyAccessReachesTheNextCopiesAndTheRestAreShared) {
    add_chat("chat");
    for (const char* id : {"a", "b", "c", "d"}) {
        store.deck.push_back(sample_card(id, CardKind::Finished, "chat"));
    }
    store.skipped = {sample_card("s", CardKind::Finished, "chat"),
                     sample_card("t", CardKind::Finished, "chat")};
    // This return time sets "t" apart from "s". Moving "s" to the top is expected to keep its
    // copy, while returning "t" to the deck is expected to need a new one.
    store.skipped[1].return_at = now + 1h;
    for (Card& card : store.deck.changing()) refresh_card_session_state(store, card);
    for (Card& card : store.skipped.changing()) refresh_card_session_state(store, card);

    using Ids = std::set<std::string>;
    // Each step changes the cards named, by one kind of access, and leaves the others as they were
    // in content, wherever they went.
    const std::tuple<const char*, std::function<void()>, Ids> steps[] = {
        {"an index", [&] { store.deck[1].body = "Index."; }, {"b"}},
        {"the front", [&] { store.deck.front().title = "Front."; }, {"a"}},
        {"the back", [&] { store.deck.back().body = "Back."; }, {"d"}},
        {"an iteration for changing",
         [&] {
             // The loop opens all the deck's cards for changing but alters one. The others must
             // keep their copies, so being reached for a change does not by itself count as one.
             for (Card& card : store.deck.changing()) {
                 if (card.id == "c") card.body = "Iterated.";
             }
         },
         {"c"}},
        {"an algorithm",
         [&] { std::ranges::find(store.deck.changing(), "a", &Card::id)->body = "Found."; },
         {"a"}},
        {"find_by", [&] { find_by(store.deck, "b", &Card::id)->title = "By."; }, {"b"}},
        {"find_card", [&] { find_card(store, "t")->body = "Card."; }, {"t"}},
        {"a chat's cards", [&] { cards_for_session(store, "chat")[2]->body = "Chat."; }, {"c"}},
        {"a skipped card's index", [&] { store.skipped[0].body = "Skipped."; }, {"s"}},
        {"an insertion",
         [&] { insert_card_at(store.deck, 1, sample_card("e", CardKind::Finished, "chat")); },
         {"e"}},
        {"an erasure", [&] { store.deck.erase(store.deck.begin() + 1); }, {}},
        {"an erasure by predicate",
         [&] { erase_if(store.deck, [](auto& c) { return c.id == "d"; }); },
         {}},
        {"a move to the top", [&] { store_bring_to_top(store, "s"); }, {}},
        {"a move to the deck", [&] { store_return_skipped(store); }, {"t"}},
        {"taking out and putting back",
         [&] {
             // The card is edited while it is in neither list and then enters the other one, so
             // the change has to be noticed when the card is put back.
             auto taken = take_cards_if(store.deck, [](auto& c) { return c.id == "b"; });
             taken[0].body = "Back again.";
             store.skipped.insert(store.skipped.begin(), std::move(taken[0]));
         },
         {"b"}},
        {"the lists replaced",
         [&] {
             // The edit is made in a separate vector and the whole deck is then assigned. Cards
             // with equal content must still keep their copies, although their list was replaced.
             std::vector<Card> deck = store.deck.cards();
             std::ranges::find(deck, "c", &Card::id)->title = "Replaced.";
             store.deck = std::move(deck);
         },
         {"c"}},
        {"more cards put in at the front than are looked past",
         [&] {
             // Each card goes in at place 0, so f11 ends up first and the older cards move back by
             // twelve. They must be found again at that distance and stay shared.
             for (int i = 0; i < 12; ++i) {
                 insert_card_at(store.deck, 0,
                                sample_card("f" + std::to_string(i), CardKind::Finished, "chat"));
             }
         },
         {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11"}},
        {"and taken out again",
         [&] { erase_if(store.deck, [](auto& c) { return c.id.starts_with("f"); }); },
         {}},
        {"two swapped", [&] { std::swap(store.deck[0], store.deck[1]); }, {}},
        {"sorted",
         [&] { std::ranges::sort(store.deck.changing(), std::greater{}, &Card::id); },
         {}},
        {"a read", [&] { std::ignore = std::ranges::count(store.deck, "c", &Card::id); }, {}},
    };
    CardCopies copies(CardCopies::Of::Shown);
    CardCopies saved_copies(CardCopies::Of::Saved);
    auto shown_before = by_id(copies.take(store));
    auto saved_before = by_id(saved_copies.take(store));
    for (const auto& [what, change, changed] : steps) {
        change();
        const auto taken = copies.take(store);
        const auto taken_saved = saved_copies.take(store);
        const AppState shown = store_app_state(store);
        EXPECT_EQ(cards_of(taken.deck), shown.deck) << what;
        EXPECT_EQ(cards_of(taken.skipped), shown.skipped) << what;
        const Persisted saved = store_recent_snapshot(store, now);
        EXPECT_EQ(cards_of(taken_saved.deck), saved.deck) << what;
        EXPECT_EQ(cards_of(taken_saved.skipped), saved.skipped) << what;
        EXPECT_EQ(copies.card_counts(), counted_chat_cards(store)) << what;

        auto shown_now = by_id(taken);
        auto saved_now = by_id(taken_saved);
        for (const auto& [id, card] : shown_now) {
            // A card new to this round, such as "e", has no entry in shown_before, so the lookup
            // yields a null pointer and the card counts as not shared. Cards that went away are
            // not looked at, which is why erasures name no ids. A card that is not named must be
            // shared in both kinds, while a named one passes as soon as either kind has copied it
            // anew.
            const bool is_shared = shown_before[id] == card && saved_before[id] == saved_now[id];
            EXPECT_EQ(is_shared, !changed.contains(id)) << what << ": " << id;
        }
        shown_before = std::move(shown_now);
        saved_before = std::move(saved_now);
    }
}

/// The runs of a round that are not among those of the round before.
size_t new_runs(const CopiedCards& now, const CopiedCards& before) {
    // Runs that went away are not counted, and the order of the runs does not matter.
    const std::set<SharedRun> was(before.runs().begin(), before.runs().end());
    return size_t(
        std::ranges::count_if(now.runs(), [&](const auto& run) { return !was.contains(run); }));
}

TEST_F(CardCopiesTest, InALargeDeckAChangeTakesOnlyTheRunsAboutItAgain) {
    constexpr int cards = 3000;
    for (int chat = 0; chat < 30; ++chat) add_chat("chat-" + std::to_string(chat));
    for (int i = 0; i < cards; ++i) {
        // The chats take turns, so each has 100 cards spread over the whole deck. Renaming chat-3
        // therefore touches cards everywhere, and that step sets no limit.
        store.deck.push_back(sample_card("c" + std::to_string(i), CardKind::Finished,
                                         "chat-" + std::to_string(i % 30)));
    }
    store.skipped = {sample_card("s", CardKind::Finished, "chat-0")};
    for (Card& card : store.deck.changing()) refresh_card_session_state(store, card);

    // Each step, and the most runs that it may take again: those about each place it changes.
    const std::tuple<const char*, std::function<void()>, size_t> steps[] = {
        {"nothing", [] {}, 0},
        {"a card in the middle", [&] { store.deck[1500].body = "Changed."; }, 1},
        {"a card put in at the front",
         [&] { insert_card_at(store.deck, 0, sample_card("new", CardKind::Finished, "chat-1")); },
         1},
        {"a card taken out at the back", [&] { store.deck.erase(store.deck.end() - 1); }, 1},
        {"cards put in beside each other",
         [&] {
             // All hundred go in at place 700, each pushing the last one back, so they form one
             // block with m99 first. The limit of 4 allows for that block, not for a hundred
             // separate places.
             for (int i = 0; i < 100; ++i) {
                 insert_card_at(store.deck, 700,
                                sample_card("m" + std::to_string(i), CardKind::Finished, "chat-2"));
             }
         },
         4},
        {"a card read", [&] { store.reading_card_ids = {"c2000"}; }, 1},
        {"a card no longer read", [&] { store.reading_card_ids.clear(); }, 1},
        {"a chat renamed", [&] { store.sessions.find("chat-3")->title = "Renamed"; }, size_t(-1)},
        {"a chat without cards renamed", [&] { add_chat("lonely").title = "Alone"; }, 0},
        {"this computer named",
         [&] {
             store.machine = Machine{"m1", "Desk"};
         },
         size_t(-1)},
        {"nothing again", [] {}, 0},
    };
    CardCopies copies(CardCopies::Of::Shown);
    CardCopies saved_copies(CardCopies::Of::Saved);
    auto before = copies.take(store);
    auto saved_before = saved_copies.take(store);
    // 3000 / 256 is 11, so there must be at least 12 runs. With one huge run, a limit of a run or
    // two would hold even if the whole deck were copied again.
    ASSERT_GT(before.deck.runs().size(), size_t(cards / 256));
    for (const auto& [what, change, most] : steps) {
        change();
        const auto taken = copies.take(store);
        const auto taken_saved = saved_copies.take(store);
        EXPECT_EQ(cards_of(taken.deck), store_app_state(store).deck) << what;
        EXPECT_EQ(cards_of(taken_saved.deck), store_recent_snapshot(store, now).deck) << what;
        EXPECT_EQ(copies.card_counts(), counted_chat_cards(store)) << what;
        // The run about each place changed, and the one after it where its end moved.
        if (most != size_t(-1)) {
            // A step with a limit of 0 may make no new run at all, one changed card may make two,
            // and the block of a hundred cards eight.
            EXPECT_LE(new_runs(taken.deck, before.deck), 2 * most) << what;
            EXPECT_LE(new_runs(taken_saved.deck, saved_before.deck), 2 * most) << what;
            // None of the steps with a limit touches the skipped list, so its runs must be the
            // very same ones.
            EXPECT_EQ(taken.skipped.runs(), before.skipped.runs()) << what;
        }
        before = taken;
        saved_before = taken_saved;
    }
}

// Watches copies through weak pointers to show that CardCopies does not hold on to a card that has
// left the deck, changed its id or been hidden.
TEST_F(CardCopiesTest, ACardThatIsNoLongerTakenIsLetGo) {
    add_chat("chat");
    for (int i = 0; i < 1000; ++i) {
        store.deck.push_back(sample_card("c" + std::to_string(i), CardKind::Finished, "chat"));
    }
    // Each takes a card out of the copies of both kinds, by one road.
    const std::pair<const char*, std::function<void(size_t)>> roads[] = {
        {"taken out", [&](size_t place) { store.deck.erase(store.deck.begin() + long(place)); }},
        {"given another id", [&](size_t place) { store.deck[place].id += " again"; }},
        {"read and waited for",
         [&](size_t place) {
             // Both marks are set in one step, so that the card leaves the shown and the saved
             // copies in the same round.
             store.reading_card_ids.insert(store.deck[place].id);
             store.waiting_card_ids.insert(store.deck[place].id);
         }},
    };
    CardCopies copies(CardCopies::Of::Shown);
    CardCopies saved_copies(CardCopies::Of::Saved);
    size_t place = 0;
    for (const auto& [what, road] : roads) {
        // The roads use places 300, 600 and 900. One card is erased on the way, which leaves 999,
        // so another road would need more cards or a smaller step.
        place += 300;
        // Copied by value before the road runs, since a road may erase the card or change its id.
        const auto id = store.deck.cards()[place].id;
        std::weak_ptr<const Card> shown;
        std::weak_ptr<const Card> saved;
        {
            const auto taken = copies.take(store);
            const auto taken_saved = saved_copies.take(store);
            // at() throws if the card is not among the copies, so a card that was never taken
            // cannot pass as one let go. The weak pointer does not keep the copy alive, and the
            // map from by_id is gone after this statement.
            shown = by_id(taken).at(id);
            saved = by_id(taken_saved).at(id);
        }
        road(place);
        {
            // The old copy is to be let go by this round. Its results also end with the block, so
            // that nothing held by the test itself can keep the copy alive when the pointers are
            // checked.
            const auto taken = copies.take(store);
            const auto taken_saved = saved_copies.take(store);
            EXPECT_EQ(cards_of(taken.deck), store_app_state(store).deck) << what;
            EXPECT_EQ(cards_of(taken_saved.deck), store_recent_snapshot(store, now).deck) << what;
        }
        EXPECT_TRUE(shown.expired()) << what;
        EXPECT_TRUE(saved.expired()) << what;
    }
}
}  // namespace
}  // namespace pelko::test
