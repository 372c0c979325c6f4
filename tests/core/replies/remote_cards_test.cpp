/*
 * Checks which answers, link requests and file updates from a remote client the core accepts. Each
 * test builds its own TestCore, puts cards straight into the store under the lock, makes calls and
 * then reads the returned status and the store. Answers go through core_remote_answer, which
 * returns a status, and in some tests also through core_answer, which returns an error text, so
 * that both roads keep the same rules. A refusal must leave the deck as it was and nothing held,
 * which is why later calls in a test can use the same cards.
 */
#include "core/replies/remote_cards.h"

#include <gmock/gmock.h>

#include "core/replies/answers.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::replies {
namespace {

using enum RemoteAnswerStatus;
using test::sample_card;

TEST(RemoteCards, AnAnswerNeedsACardOnShowAndATimeThatIsStillToCome) {
    test::TestCore test;
    test.config.agents = {AgentKind::Claude};
    Card foreign = sample_card("foreign");
    foreign.agent = AgentKind::Codex;
    // Only "plain" can be answered: "unread" is listed in reading_card_ids just below, and
    // "foreign" belongs to Codex while the config names Claude alone.
    test.lock()->store.deck = {sample_card("plain"), sample_card("unread"), foreign};
    test.lock()->store.reading_card_ids = {"unread"};

    EXPECT_EQ(core_remote_answer(test, {"unread", "primary"}, {}), NotFound);
    EXPECT_EQ(core_remote_answer(test, {"foreign", "primary"}, {}), NotFound);
    // The card itself is on show, so the time one second in the past is what makes this Invalid
    // and not NotFound.
    const Answer put_off{.card_id = "plain", .action = "skip", .return_at = wall_now() - 1s};
    EXPECT_EQ(core_remote_answer(test, put_off, {}), Invalid);
    EXPECT_EQ(test.lock()->store.deck.size(), 3);
    EXPECT_EQ(
        core_remote_answer(test, {"plain", "primary"}, card_fingerprint(sample_card("plain"))),
        Applied);
}

// A note on a card that offers no field for one would go nowhere, or turn an "Allow" into a
// refusal: from the window or any other client, it is refused, and the card waits for its answer.
TEST(RemoteCards, ANoteGoesOnlyToACardThatTakesOne) {
    test::TestCore test;
    Card noted = sample_card("noted", CardKind::Permission);
    noted.allow_note = true;
    test.lock()->store.deck = {sample_card("plain", CardKind::Permission), noted};
    const Answer allow{.card_id = "plain", .action = "primary", .note = "only in tmp"};

    EXPECT_EQ(test::error_of(core_answer(test, allow)), stray_note_refusal);
    EXPECT_EQ(core_remote_answer(test, allow,
                                 card_fingerprint(sample_card("plain", CardKind::Permission))),
              StrayNote);
    // Denying makes no difference: the note is refused whatever the action.
    EXPECT_EQ(core_remote_answer(test, {.card_id = "plain", .action = "deny", .note = "no"}, {}),
              StrayNote);
    EXPECT_FALSE(test.lock()->store.held);
    EXPECT_EQ(test.lock()->store.deck.size(), 2);

    // A note of nothing but a space counts as none, so the "primary" refused above now goes
    // through.
    EXPECT_EQ(core_remote_answer(test, {.card_id = "plain", .action = "primary", .note = " "}, {}),
              Applied);
    test::must(core_answer(test, {.card_id = "noted", .action = "deny", .note = "Not there"}));
    EXPECT_EQ(test.lock()->store.held->card.id, "noted");
}

// An answer that the deck would not take is refused to the window as well, so that it keeps what
// the user wrote; the answers that fit still go.
TEST(RemoteCards, AnAnswerThatDoesNotFitItsCardIsRefused) {
    test::TestCore test;
    Card question = sample_card("question", CardKind::Question);
    question.allow_note = true;
    question.options = {{{.id = "o1", .label = "Red"}, {.id = "o2", .label = "Blue"}}};
    test.lock()->store.deck = {question, sample_card("permission", CardKind::Permission)};
    // Each entry breaks one rule: an option that the card lacks, two options, one option twice, no
    // option or note, a return time that has passed, a return time on a permission, and an action
    // not on offer. The note in the first does not save it, though a note alone is accepted
    // further down.
    const Answer unfit[] = {
        {.card_id = "question", .action = "primary", .option_ids = {{"o3"}}, .note = "and why"},
        {.card_id = "question", .action = "primary", .option_ids = {{"o1", "o2"}}},
        {.card_id = "question", .action = "primary", .option_ids = {{"o1", "o1"}}},
        {.card_id = "question", .action = "primary"},
        {.card_id = "question", .action = "skip", .return_at = wall_now() - 1s},
        {.card_id = "permission", .action = "skip", .return_at = wall_now() + 1h},
        {.card_id = "permission", .action = "approve_edits"},
    };
    for (const Answer& answer : unfit) {
        SCOPED_TRACE(answer.action);
        EXPECT_EQ(test::error_of(core_answer(test, answer)), unfit_answer_refusal);
        EXPECT_FALSE(test.lock()->store.held);
        EXPECT_EQ(test.lock()->store.deck.size(), 2);
    }

    test::must(core_answer(test, {.card_id = "question", .action = "primary", .note = "Green"}));
    EXPECT_EQ(test.lock()->store.held->card.id, "question");
    // Undoing puts the question back, so that it can be answered again, this time with an option
    // and a note together.
    core_undo(test);
    test::must(core_answer(
        test,
        {.card_id = "question", .action = "primary", .option_ids = {{"o2"}}, .note = "and why"}));
    test::must(core_answer(test, {.card_id = "permission", .action = "deny"}));
    // The question's answer was held until now; the next answer takes its place.
    EXPECT_EQ(test.lock()->store.held->card.id, "permission");
}

// A card that offers no allow for the session or for good, as Codex's hook's, refuses one, which
// its agent would take as another answer than the user's; the allows that it offers still go.
TEST(RemoteCards, AnAllowThatTheCardDoesNotOfferIsRefused) {
    test::TestCore test;
    Card once = sample_card("once", CardKind::Permission);
    // "stop" is the only secondary action, so neither "session" nor "always" is on offer.
    once.secondary = {{{.id = "stop", .label = "Deny and stop the agent"}}};
    test.lock()->store.deck = {once};
    for (const auto action : {"session", "always"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(core_remote_answer(test, {.card_id = "once", .action = action}, {}), NotOffered);
        EXPECT_EQ(test::error_of(core_answer(test, {.card_id = "once", .action = action})),
                  unfit_answer_refusal);
        EXPECT_FALSE(test.lock()->store.held);
    }
    // The card is still there to be answered after four refusals, two actions by two roads.
    EXPECT_EQ(core_remote_answer(test, {.card_id = "once", .action = "primary"}, {}), Applied);
}

TEST(RemoteCards, OnlyAPlainNoticesOwnOutsideLinksMayBeOpened) {
    test::TestCore test;
    Card card = sample_card("c");
    card.web_links = {{{"https://example.org/a"}, {"http://localhost:3000/"}}};
    test.lock()->store.deck = {card};
    EXPECT_EQ(core_remote_card_link(test, "c", "https://example.org/a"), "https://example.org/a");
    // Same host, but not a link of the card: the whole address has to match.
    EXPECT_FALSE(core_remote_card_link(test, "c", "https://example.org/b"));
    // This one is on the card, and is refused because it points to the local machine.
    EXPECT_FALSE(core_remote_card_link(test, "c", "http://localhost:3000/"));

    // Only the level changes, and the link that was allowed above no longer is.
    test.lock()->store.deck[0].level = CardLevel::NeedsYou;
    EXPECT_FALSE(core_remote_card_link(test, "c", "https://example.org/a"));
}

TEST(RemoteCards, AFileUpdateKeepsMeasuresOnlyWithinAVersion) {
    test::TestCore test;
    const FileRef other{.id = "other", .version = "v1"};
    Card card = sample_card("c");
    card.files = {{{.version = "v1", .gone = true, .pages = 3, .path_tag = "tag"}, other}};
    // The card lies among the skipped ones, so an update has to reach beyond the deck.
    test.lock()->store.skipped = {card};
    const auto files = [&] { return *test.lock()->store.skipped.at(0).files; };

    // The entry has no id yet and is found by its tag. It takes the id, size and width and is no
    // longer gone; the version is still v1, so its 3 pages stay.
    core_remote_card_update(test, {"f1", "tag", "v1", 10, {{.width = 4}}});
    FileRef expected{
        .id = "f1", .size = 10, .version = "v1", .width = 4, .pages = 3, .path_tag = "tag"};
    EXPECT_EQ(files(), (std::vector{expected, other}));

    // With no tag sent, the id given before finds the entry. The version moves from v1 to v2, so
    // the page count is dropped, while the width stays because it is sent again.
    core_remote_card_update(test, {"f1", std::nullopt, "v2", 10, {{.width = 4}}});
    expected.version = "v2";
    expected.pages.reset();
    EXPECT_EQ(files(), (std::vector{expected, other}));
}

}  // namespace
}  // namespace pelko::replies
