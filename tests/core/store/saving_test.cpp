/*
 * Fills the fixture's store by hand, takes a snapshot at a fixed time and checks what survives.
 * The last test also restores one snapshot into two new stores, on the same day and a day later,
 * since the time of the restore matters too.
 */
#include "core/store/saving.h"

#include "core/store/cards.h"
#include "tests/core/store/store_fixture.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::Key;
using Saving = StoreFixture;

TEST_F(Saving, KeepsOnlyCardsThatMeanSomethingAfterARestart) {
    store.deck = {sample_card("finished"), sample_card("question", CardKind::Question),
                  sample_card("brief", CardKind::Brief), sample_card("report", CardKind::Brief)};
    // This tag separates the two Brief cards: "report" is kept and "brief" is dropped.
    store.deck[3].routine = RoutineTag{"r", "Nightly"};
    // Has the same default kind as "finished" but goes in through store_add_card, and is not kept.
    store_add_card(store, sample_card("awaited"));
    EXPECT_THAT(ids_of(store_recent_snapshot(store, now).deck), ElementsAre("finished", "report"));
}

TEST_F(Saving, KeepsAHeldAnswerOnlyWhenItSaysSomething) {
    store.held = HeldAnswer{.card = sample_card("card"), .answer = {"card", "done"}};
    EXPECT_FALSE(store_recent_snapshot(store, now).held);
    store.held->answer = {.card_id = "card", .action = "reply", .note = "Go on"};
    EXPECT_EQ(store_recent_snapshot(store, now).held,
              (PersistedHeld{store.held->card, store.held->answer}));
}

TEST_F(Saving, OldBookkeepingAndYesterdaysCountAreLeftBehind) {
    // The limit is inclusive: an entry exactly thirty days old stays, one a nanosecond older goes.
    // An entry whose time cannot be read stays too.
    const Timestamp cutoff = now - std::chrono::days{30};
    store.helpers = {{"old", {.at = rfc3339(cutoff - 1ns)}},
                     {"recent", {.at = rfc3339(cutoff)}},
                     {"undated", {.at = "some time"}}};
    store.codex_questions = {{"old", {.updated = cutoff - 1ns}}, {"recent", {.updated = cutoff}}};
    store.answered_today = 4;

    const Persisted saved = store_recent_snapshot(store, now);
    EXPECT_THAT(saved.helpers, ElementsAre(Key("recent"), Key("undated")));
    EXPECT_THAT(saved.codex_questions, ElementsAre(Key("recent")));

    Store today = store_new(now, 5s);
    store_restore(today, saved, now);
    EXPECT_EQ(today.answered_today, 4);

    // The "recent" entries are 31 days old by now, so the restore drops them.
    Store tomorrow = store_new(now + 24h, 5s);
    store_restore(tomorrow, saved, now + 24h);
    EXPECT_EQ(tomorrow.answered_today, 0);
    EXPECT_THAT(tomorrow.helpers, ElementsAre(Key("undated")));
    EXPECT_TRUE(tomorrow.codex_questions.empty());
}

}  // namespace
}  // namespace pelko::test
