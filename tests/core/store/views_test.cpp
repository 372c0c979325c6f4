/*
 * Sets up chats, cards and pins in the fixture's store and compares the views made from them:
 * which chats are listed, what the user can do in one, how the shelf is ordered and where the
 * computer's name appears.
 */
#include "core/store/views.h"

#include "core/store/cards.h"
#include "tests/core/store/store_fixture.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using enum SessionState;
using Views = StoreFixture;

TEST_F(Views, ADormantChatIsShownOnlyWhileSomethingRefersToIt) {
    for (const char* id : {"unused", "pinned", "carded", "held", "driven", "archived"}) {
        add_chat(id).dormant = true;
    }
    add_chat("working", Working).dormant = true;
    // A pin does not bring back "archived", which is put among the archived chats below. Nothing
    // refers to "unused".
    store.pins = {"pinned", "archived"};
    store.skipped = {sample_card("a", CardKind::Finished, "carded")};
    store.held = HeldAnswer{.card = sample_card("b", CardKind::Finished, "held")};
    store.sessions.find("driven")->app_driven = true;
    store.archived.put({.id = "archived"});

    EXPECT_THAT(ids_of(store_app_state(store).sessions),
                ElementsAre("pinned", "carded", "held", "driven", "working"));
}

TEST_F(Views, WhatTheUserCanDoFollowsFromHowTheChatIsReached) {
    struct Case {
        SessionRecord record;
        SessionState state;
        bool can_reply;
        bool can_interject;
    };
    const Case cases[] = {
        {{}, Working, false, false},
        {{.app_driven = true}, Idle, true, true},
        {{.app_driven = true, .closed = true}, Idle, true, false},
        {{.interjectable = true}, Working, false, true},
        {{.interjectable = true}, Finished, false, false},
        {{.closed = true, .interjectable = true}, Working, true, false},
        {{.replyable = true}, Finished, true, false},
    };
    for (Case c : cases) {
        c.record.session.state = c.state;
        const Session view = session_view(store, c.record);
        // Stopping is expected exactly where interjecting is, so the table has no column for it.
        EXPECT_EQ(std::tuple(view.can_reply, view.can_interject, view.can_stop),
                  std::tuple(c.can_reply, c.can_interject, c.can_interject));
    }

    // The record has none of the flags used above; the waiting Permission card is what makes a
    // reply possible.
    const auto& asking = add_chat("asking", NeedsYou);
    store_add_card(store, sample_card("request", CardKind::Permission, "asking"));
    EXPECT_TRUE(session_view(store, asking).can_reply);
}

TEST_F(Views, TheShelfRanksByStateThenByTimeThenById) {
    add_chat("pinned");
    add_chat("finished", Finished);
    add_chat("being read", Finished);
    add_chat("no card", Finished);
    add_chat("timeless", Working).session.since = "unknown";
    add_chat("older b", Working);
    add_chat("older a", Working);
    // Noon beats the 09:00 of the two "older" chats, which tie and fall back to their ids. The
    // unreadable time of "timeless" puts it last among the Working chats.
    add_chat("newer", Working).active_at = now;
    add_chat("helper", NeedsYou);
    add_chat("asking", NeedsYou);
    store.pins = {"pinned"};
    // Needs the user just as "asking" does, but a chat entered as a helper stays off the shelf.
    store.helpers["helper"] = {.started_by = AgentKind::Claude};
    // This card is being read, so it leaves the view's deck and its chat leaves the shelf. The
    // skipped card below still keeps "finished" there, while "no card" has nothing to keep it.
    store.deck = {sample_card("hidden", CardKind::Finished, "being read")};
    store.skipped = {sample_card("shown", CardKind::Finished, "finished")};
    store.reading_card_ids = {"hidden"};

    const AppState state = store_app_state(store);
    EXPECT_THAT(state.shelf, ElementsAre("asking", "newer", "older a", "older b", "timeless",
                                         "finished", "pinned"));
    EXPECT_TRUE(state.deck.empty());
}

TEST_F(Views, ThisComputerIsNamedOnTheViewsOnly) {
    store.machine = Machine{"m1", "Desk"};
    add_chat("chat");
    store.deck = {sample_card("card")};

    const AppState state = store_app_state(store);
    EXPECT_EQ(state.sessions[0].machine, store.machine);
    EXPECT_EQ(state.deck[0].machine, store.machine);
    // The stored card stays unnamed: the name is put on the view's copy.
    EXPECT_FALSE(store.deck[0].machine);
}

}  // namespace
}  // namespace pelko::test
