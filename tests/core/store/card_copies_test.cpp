#include "core/store/card_copies.h"

#include <functional>

#include "core/store/cards.h"
#include "core/store/saving.h"
#include "core/store/sessions.h"
#include "core/store/views.h"
#include "tests/core/store/store_fixture.h"

namespace pelko::test {
namespace {

using CardCopiesTest = StoreFixture;

TEST_F(CardCopiesTest, CopiesShowWhatTheStoreShowsOrKeepsAndShareWhatDidNotChange) {
    add_chat("chat");
    store_add_card(store, sample_card("kept", CardKind::Finished, "chat"));
    store_add_card(store, sample_card("changed", CardKind::Finished, "chat"));
    store.skipped = {sample_card("skipped", CardKind::Finished, "other")};
    for (Card& card : store.deck) refresh_card_session_state(store, card);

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
        {"a card being read", [&] { store.reading_card_ids = {"changed"}; }},
        {"a card read", [&] { store.reading_card_ids.clear(); }},
        {"a card gone", [&] { std::erase_if(store.deck, [](auto& c) { return c.id == "kept"; }); }},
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
        before = taken;
    }

    // Only the card that changed is copied again.
    find_card(store, "changed")->body = "And then this.";
    const auto again = copies.take(store);
    ASSERT_EQ(again.deck.size(), 3);
    for (size_t i = 0; i < again.deck.size(); ++i) {
        EXPECT_EQ(again.deck[i] == before.deck[i], store.deck[i].id != "changed") << i;
    }
    EXPECT_EQ(again.skipped, before.skipped);
}

}  // namespace
}  // namespace pelko::test
