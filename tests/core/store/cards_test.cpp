/*
 * Checks how cards and chats move between the deck, the skipped cards, the held answer, the
 * waiting requests, the archive and the session records. The tests fill the fixture's store
 * directly, call the store functions and read the same store back, as all state is shared through
 * it. Where time matters it is passed in from the fixture's now, so the expected times are exact.
 * Cards and Sessions are two names for one fixture, which only group the tests.
 */
#include "core/store/cards.h"

#include "core/store/answers.h"
#include "core/store/sessions.h"
#include "tests/core/store/store_fixture.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Cards = StoreFixture;
using Sessions = StoreFixture;

Card with_options(Card card) {
    card.options = {{CardOption{.id = "a", .label = "A"}}};
    return card;
}

TEST_F(Cards, RequestsQueueBehindTheTopCardInTheOrderOfTheirArrival) {
    store.deck = {sample_card("hidden"), sample_card("top"), sample_card("later")};
    store.reading_card_ids = {"hidden"};
    for (const char* id : {"r1", "r2", "r3"}) {
        store_add_card(store, sample_card(id, CardKind::Permission));
    }
    // An id in reading_card_ids does not count as the top card, so top does, although hidden lies
    // before it. r1 goes right behind top, r2 and r3 behind the requests already waiting, and
    // later is pushed back by all three.
    EXPECT_THAT(ids_of(store.deck), ElementsAre("hidden", "top", "r1", "r2", "r3", "later"));
    EXPECT_THAT(store.waiting_card_ids, ElementsAre("r1", "r2", "r3"));
}

TEST_F(Cards, ARequestGoesOnTopWhenNoCardIsOnShowAndBringsItsChatBack) {
    store.deck = {sample_card("hidden")};
    store.reading_card_ids = {"hidden"};
    store.archived.put({.id = "chat"});
    add_chat("chat");

    store_add_card(store, sample_card("request", CardKind::Question, "chat"));

    EXPECT_THAT(ids_of(store.deck), ElementsAre("request", "hidden"));
    EXPECT_EQ(store.deck[0].project, "shop");
    EXPECT_TRUE(store.archived.empty());
    // Putting the chat into the archive made revision 1, and its leaving made revision 2.
    EXPECT_EQ(store.archived.revision(), 2);
}

TEST_F(Cards, ASkippedCardComesBackWithoutItsReturnTime) {
    store.deck = {sample_card("a")};
    store.skipped = {sample_card("b"), sample_card("c")};
    for (Card& card : store.skipped.changing()) card.return_at = now + 1h;

    EXPECT_TRUE(store_bring_to_top(store, "c"));
    EXPECT_FALSE(store_bring_to_top(store, "unknown"));
    // The return time of b is still an hour ahead, yet b comes back: this call does not wait for
    // that time. It puts b at the end, while c was brought to the front.
    store_return_skipped(store);

    EXPECT_THAT(ids_of(store.deck), ElementsAre("c", "a", "b"));
    EXPECT_THAT(store.deck, testing::Each(testing::Field(&Card::return_at, std::nullopt)));
    EXPECT_THAT(store.skipped, IsEmpty());
}

TEST_F(Cards, OnlyAListThatLeavesTheTopCountsAsAHintShown) {
    store.deck = {with_options(sample_card("a")), with_options(sample_card("b")),
                  with_options(sample_card("c"))};
    store_remove_card(store, "b");
    EXPECT_EQ(store.list_hints_shown, 0);
    store_remove_card(store, "a");
    EXPECT_EQ(store.list_hints_shown, 1);

    // The count stops at its largest value, where one more would otherwise wrap around to 0.
    store.list_hints_shown = UINT32_MAX;
    store_remove_card(store, store.deck[0].id);
    EXPECT_EQ(store.list_hints_shown, UINT32_MAX);
}

TEST_F(Cards, ARemovedCardCannotBeBroughtBackByUndo) {
    for (const char* action : {"primary", "skip"}) {
        store_add_card(store, sample_card("request", CardKind::Permission));
        (void)store_apply_answer(store, {.card_id = "request", .action = action}, now);

        // The answer has already been applied, so the removal must still find the card after that
        // and also leave undo nothing to bring back. The second round adds the same id again, so
        // nothing of it may remain from the first.
        EXPECT_TRUE(store_remove_card(store, "request")) << action;
        EXPECT_THAT(undo_held_answer(store, now), IsEmpty());
        EXPECT_EQ(find_card(store, "request"), nullptr) << action;
        EXPECT_THAT(store.waiting_card_ids, IsEmpty());
    }
}

// Looked up in the lists' indexes, which follow a card changed in place, moved or taken out.
TEST_F(Cards, TheCardsOfAnIdOrAChatAreFoundWhereverTheyAre) {
    store.deck = {sample_card("top", CardKind::Finished, "a")};
    store.skipped = {sample_card("later", CardKind::Finished, "b")};
    store.held = HeldAnswer{.card = sample_card("held", CardKind::Finished, "c")};
    for (const char* chat : {"a", "b", "c"}) EXPECT_TRUE(has_card_of_chat(store, chat)) << chat;
    for (const char* id : {"top", "later", "held"}) EXPECT_TRUE(has_card(store, id)) << id;
    EXPECT_FALSE(has_card_of_chat(store, "d"));
    // The id a belongs to a chat and not to a card, and the two kinds of lookup must not mix.
    EXPECT_FALSE(has_card(store, "a"));

    // The card changes through the returned pointer, with no further call that tells the store of
    // it. The next lookups must notice all the same: chat a loses its only card and d gains it.
    find_card(store, "top")->session_id = "d";
    EXPECT_FALSE(has_card_of_chat(store, "a"));
    EXPECT_TRUE(has_card_of_chat(store, "d"));

    store_return_skipped(store);
    ASSERT_TRUE(store_remove_card(store, "later"));
    store.held.reset();
    for (const char* chat : {"b", "c"}) EXPECT_FALSE(has_card_of_chat(store, chat)) << chat;
    for (const char* id : {"later", "held"}) EXPECT_FALSE(has_card(store, id)) << id;
    EXPECT_TRUE(has_card(store, "top"));
}

TEST_F(Sessions, ARecordKeepsItsPlaceWhenItIsReplaced) {
    for (const char* id : {"a", "b", "c"}) add_chat(id);
    // This replaces the record of a, which must stay ahead of c and not move to the end.
    add_chat("a", SessionState::Working);
    EXPECT_TRUE(store.sessions.erase("b"));
    EXPECT_FALSE(store.sessions.erase("b"));

    EXPECT_THAT(
        ids_of(std::views::transform(std::as_const(store.sessions), &SessionRecord::session)),
        ElementsAre("a", "c"));
    EXPECT_EQ(state_of("a"), SessionState::Working);
}

TEST_F(Sessions, ABlockingRequestPinsTheStateAndTheSameStateKeepsItsTime) {
    auto& record = add_chat("chat");
    record.dormant = true;
    store.deck = {sample_card("question", CardKind::Question, "chat")};

    set_session_state(store, "chat", SessionState::NeedsYou, now);
    set_session_state(store, "chat", SessionState::NeedsYou, now + 1s);
    // Ignored, because the question in the deck still blocks the chat. The repeated NeedsYou
    // before it does not restart the time either, so since stays at that of the first call.
    set_session_state(store, "chat", SessionState::Finished, now + 2s);
    EXPECT_EQ(record.session.state, SessionState::NeedsYou);
    EXPECT_EQ(record.session.since, "2025-06-01T12:00:00.000Z");
    EXPECT_FALSE(record.dormant);

    store.deck[0].non_blocking = true;
    set_session_state(store, "chat", SessionState::Finished, now + 2s);
    EXPECT_EQ(record.session.state, SessionState::Finished);
}

TEST_F(Sessions, OnlyAChatWithARecordChangesStateOrLeavesTheArchive) {
    store.archived.put({.id = "unrecorded"});
    for (const auto state : {SessionState::Working, SessionState::NeedsYou}) {
        set_session_state(store, "unrecorded", state, now);
    }
    EXPECT_TRUE(store.archived.contains("unrecorded"));
    // Still the revision of the put above: a state set for a chat without a record leaves the
    // archive untouched.
    EXPECT_EQ(store.archived.revision(), 1);
    EXPECT_EQ(store.sessions.find("unrecorded"), nullptr);

    store.archived.put({.id = "chat"});
    add_chat("chat");
    set_session_state(store, "chat", SessionState::Working, now);
    EXPECT_FALSE(store.archived.contains("chat"));
    EXPECT_EQ(state_of("chat"), SessionState::Working);
}

TEST_F(Sessions, CardsTakeOnTheirChatsDetails) {
    auto& record = add_chat("chat");
    record.session.started_by = AgentKind::Codex;
    record.title = " Fix the build\n";
    store.skipped = {sample_card("skipped", CardKind::Finished, "chat"), sample_card("other")};
    store.held = HeldAnswer{.card = sample_card("held", CardKind::Finished, "chat")};

    apply_session_record(store, "chat");
    EXPECT_EQ(store.held->card.session_title, "Fix the build");
    EXPECT_EQ(store.skipped[0].started_by, AgentKind::Codex);
    EXPECT_EQ(store.skipped[1], sample_card("other"));

    // Nothing is left of this title once it is trimmed, so the cards keep the title they had and
    // do not go blank.
    record.title = " \n";
    // An entry here, even an empty one, is enough to take started_by off the chat's cards, though
    // the record still says Codex.
    store.helpers["chat"] = {};
    apply_session_record(store, "chat");
    EXPECT_EQ(store.skipped[0].session_title, "Fix the build");
    EXPECT_EQ(store.skipped[0].started_by, std::nullopt);

    record.session.routine = "Nightly";
    apply_session_record(store, "chat");
    EXPECT_EQ(store.skipped[0].session_title, "Nightly");
}

}  // namespace
}  // namespace pelko::test
