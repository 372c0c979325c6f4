/*
 * Runs answers through the store and checks what happens at once, what waits and what undo can
 * take back. An accepted answer takes its card off the deck and is held for five seconds; the next
 * accepted answer or store_expire commits it, and undo_held_answer within that time restores the
 * earlier state. The chat's state changes at once, while turning down the offer of notifications
 * takes effect at the commit. Time is passed in, so no test has to wait.
 */
#include "core/store/answers.h"

#include "core/store/cards.h"
#include "core/store/views.h"
#include "tests/core/store/store_fixture.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Answers : public StoreFixture {
protected:
    // The result comes from the answer held before this one, not from the one just given.
    RemovedCards answer(std::string card_id, std::string action) {
        return store_apply_answer(store, {std::move(card_id), std::move(action)}, now);
    }
};

TEST_F(Answers, AnAnswerIsHeldUntilTheNextOneOrItsDeadline) {
    store_add_card(store, sample_card("a", CardKind::Permission));
    store_add_card(store, sample_card("b", CardKind::Permission));

    EXPECT_THAT(answer("a", "primary"), IsEmpty());
    const auto first = answer("b", "deny");
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].answer, (Answer{"a", "primary"}));
    EXPECT_THAT(store.waiting_card_ids, ElementsAre("b"));

    // The deadline is inclusive: one nanosecond short of five seconds nothing happens, and at five
    // seconds the answer is committed.
    EXPECT_THAT(store_expire(store, now + 5s - 1ns), IsEmpty());
    const auto second = store_expire(store, now + 5s);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].card.id, "b");
    EXPECT_FALSE(store.held);
    EXPECT_EQ(store.answered_today, 2);
}

TEST_F(Answers, ARefusedAnswerLeavesTheHeldOneAlone) {
    store.deck = {sample_card("first"), sample_card("hidden"), sample_card("card"),
                  sample_card("question", CardKind::Question)};
    store.reading_card_ids = {"hidden"};
    answer("first", "done");
    const AppState before = store_app_state(store);

    // Each is refused for its own reason: no such card, a card listed as being read, a question
    // answered with neither option nor note, and a return time that is not after now.
    for (const Answer& refused :
         {Answer{"unknown", "done"}, Answer{"hidden", "done"}, Answer{"question", "primary"},
          Answer{.card_id = "card", .action = "skip", .return_at = now}}) {
        EXPECT_THAT(store_apply_answer(store, refused, now), IsEmpty()) << refused.card_id;
        EXPECT_EQ(store_app_state(store), before) << refused.card_id;
    }
    // Had a refused answer committed the held one first, the chance to undo it would be gone.
    EXPECT_EQ(store.held->card.id, "first");
}

TEST_F(Answers, ASkipIsNeverSettledAndDropsAnAnnouncement) {
    store.deck = {sample_card("card"), sample_card("brief", CardKind::Brief)};
    (void)store_apply_answer(store, {.card_id = "card", .action = "skip", .return_at = now + 1h},
                             now);
    // This answer also commits the held skip of the first card, yet nothing is returned, because a
    // skip does not settle its card.
    EXPECT_THAT(answer("brief", "skip"), IsEmpty());

    EXPECT_THAT(store.deck, IsEmpty());
    ASSERT_THAT(ids_of(store.skipped), ElementsAre("card"));
    EXPECT_EQ(store.skipped[0].return_at, now + 1h);
    EXPECT_EQ(store.answered_today, 0);
    EXPECT_THAT(store_expire(store, now + 5s), IsEmpty());
}

TEST_F(Answers, PuttingOffTheOfferOfNotificationsDeclinesThemOnceTheSkipStands) {
    store.deck = {sample_card("setup-notify", CardKind::Setup), sample_card("card")};
    answer("setup-notify", "skip");
    (void)undo_held_answer(store, now);
    EXPECT_TRUE(store.settings.notifications);

    answer("setup-notify", "skip");
    EXPECT_TRUE(store.settings.notifications);
    (void)store_expire(store, now + 5s);
    EXPECT_FALSE(store.settings.notifications);

    // The answer to the next card commits a skip as well; one to another card declines nothing.
    store.settings.notifications = true;
    store.skipped.clear();
    store.deck = {sample_card("setup-notify", CardKind::Setup), sample_card("card"),
                  sample_card("other")};
    // Held first, so that the skip of the offer has an unrelated skip to commit. The offer's own
    // skip waits for the answer to the third card.
    answer("card", "skip");
    answer("setup-notify", "skip");
    EXPECT_TRUE(store.settings.notifications);
    (void)answer("other", "done");
    EXPECT_FALSE(store.settings.notifications);
}

TEST_F(Answers, TheAnswerSaysWhetherTheChatGoesOn) {
    using enum SessionState;
    struct Case {
        CardKind kind;
        const char* action;
        std::optional<std::string> note;
        std::optional<CardKind> other_card;
        SessionState expected;
    };
    // A blank note counts as none and leaves the finished chat Idle, while a real one is a reply
    // and makes it Working. A denied request lets the agent go on, but stop does not. Where a
    // second card of the chat is left, the chat still needs the user.
    const Case cases[] = {
        {CardKind::Finished, "done", {}, {}, Idle},
        {CardKind::Finished, "primary", " ", {}, Idle},
        {CardKind::Finished, "primary", "Go on", {}, Working},
        {CardKind::Finished, "done", {}, CardKind::Finished, NeedsYou},
        // A routine's brief, whose main button is Done.
        {CardKind::Brief, "primary", {}, {}, Idle},
        {CardKind::Brief, "reply", "Go on", {}, Working},
        {CardKind::Permission, "deny", {}, {}, Working},
        {CardKind::Permission, "stop", {}, {}, Idle},
        {CardKind::Permission, "primary", {}, CardKind::Permission, NeedsYou},
    };
    for (const Case& c : cases) {
        // The answer is left held at the end of a case, so without a fresh store the next answer
        // would commit it.
        store = store_new(now, 5s);
        add_chat("chat", NeedsYou);
        store.deck = {sample_card("card", c.kind, "chat")};
        // It takes a reply, as a finished card does while its chat can take one.
        store.deck[0].allow_note = true;
        if (c.kind == CardKind::Brief) store.deck[0].routine = RoutineTag{"r-1", "Night check"};
        if (c.other_card) store.deck.push_back(sample_card("other", *c.other_card, "chat"));
        (void)store_apply_answer(store, {.card_id = "card", .action = c.action, .note = c.note},
                                 now);
        EXPECT_EQ(state_of("chat"), c.expected) << "case " << &c - cases;
    }
}

TEST_F(Answers, UndoPutsEverythingBack) {
    add_chat("chat", SessionState::Finished);
    store.deck = {sample_card("card", CardKind::Finished, "chat")};
    store.deck[0].allow_note = true;
    store.deck[0].actions = {{ActionItem{.id = "a", .label = "A", .on = true}}};
    store.skipped = {sample_card("s1"), sample_card("s2"), sample_card("later")};
    store.skipped[2].return_at = now + 1h;
    const AppState before = store_app_state(store);

    answer("card", "primary");
    // Emptying the deck brings skipped cards back, except "later", whose return time is an hour
    // off. The undo therefore has to return s1 and s2 to the skipped list as well as restore the
    // card.
    EXPECT_THAT(ids_of(store.deck), ElementsAre("s1", "s2"));
    EXPECT_EQ(state_of("chat"), SessionState::Working);
    EXPECT_EQ(store.list_hints_shown, 1);
    EXPECT_THAT(undo_held_answer(store, now + 1s), IsEmpty());
    EXPECT_EQ(store_app_state(store), before);

    answer("card", "skip");
    EXPECT_THAT(undo_held_answer(store, now + 1s), IsEmpty());
    EXPECT_EQ(store_app_state(store), before);
}

TEST_F(Answers, UndoingASkipDoesNotDoubleACardThatCameBackMeanwhile) {
    store.deck = {sample_card("a"), sample_card("b")};
    answer("a", "skip");
    // The skipped card goes back to the deck while its skip is still held, so the undo finds it
    // already there and must not add a second one.
    store_return_skipped(store);
    (void)undo_held_answer(store, now);
    EXPECT_THAT(ids_of(store.deck), ElementsAre("a", "b"));
}

TEST_F(Answers, ALateUndoCommitsTheAnswer) {
    store.deck = {sample_card("card")};
    answer("card", "done");
    // At exactly five seconds the undo comes too late and acts as an expiry, returning the
    // committed card.
    EXPECT_EQ(undo_held_answer(store, now + 5s).size(), 1);
    EXPECT_THAT(store.deck, IsEmpty());
}

TEST_F(Answers, CardsExpireAndTheDayTurns) {
    const auto expiring = [](const char* id, const char* at) {
        Card card = sample_card(id, CardKind::Permission);
        card.expires_at = at;
        return card;
    };
    store.skipped = {expiring("skipped", "2025-06-01T11:00:00Z")};
    // The offset counts: 14:00 at +02:00 is 12:00 UTC, which is due by now. A time that cannot be
    // read, such as "soon", leaves its card in place.
    store_add_card(store, expiring("due", "2025-06-01T14:00:00+02:00"));
    store_add_card(store, expiring("never", "soon"));
    store.answered_today = 3;

    const auto removed = store_expire(store, now);
    EXPECT_THAT(ids_of(std::views::transform(removed, &RemovedCard::card)),
                ElementsAre("due", "skipped"));
    EXPECT_THAT(store.waiting_card_ids, ElementsAre("never"));
    // An expired card is not an answered one, so the count stays at 3 until the day turns.
    EXPECT_EQ(store.answered_today, 3);

    EXPECT_THAT(store_expire(store, now + 24h), IsEmpty());
    EXPECT_EQ(store.answered_today, 0);
}

TEST_F(Answers, AnExpiredCardCannotBeBroughtBackByUndoingItsSkip) {
    store.deck = {sample_card("card", CardKind::Permission)};
    store.deck[0].expires_at = rfc3339(now + 1s);
    answer("card", "skip");
    // The card's own expiry falls within the five seconds of its held skip. The undo at two
    // seconds is in time for the skip, but the card is already gone.
    EXPECT_EQ(store_expire(store, now + 1s).size(), 1);
    (void)undo_held_answer(store, now + 2s);
    EXPECT_THAT(store.deck, IsEmpty());
}

}  // namespace
}  // namespace pelko::test
