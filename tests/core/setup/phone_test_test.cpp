/*
 * Checks the test card that shows whether cards reach the phone: posting it, answering it and
 * reading back its state. A post puts a card in the deck, an answer goes through `core_answer` and
 * takes effect at a later `core_tick`, and `phone_test_state` then gives the time of the answer.
 * The clock stands still unless a test advances it, so times can be compared exactly.
 */
#include "core/setup/phone_test.h"

#include <gmock/gmock.h>

#include "core/replies/answers.h"
#include "core/store/cards.h"
#include "tests/support/core/test_core.h"
#include "tests/support/test_clock.h"

namespace pelko::setup {
namespace {

// `clock` is declared before `test` so that time is already frozen when the core is built, and
// stays so until the core is gone.
class PhoneTestCard : public testing::Test {
protected:
    size_t test_cards() {
        auto state = test.lock();
        return std::ranges::count_if(state->store.deck, [](const Card& card) {
            return card.id.starts_with(phone_test_prefix);
        });
    }

    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::TestCore test;
};

TEST_F(PhoneTestCard, IsOneCardWhileItLasts) {
    const std::string id = post_phone_test_card(test);
    EXPECT_EQ(post_phone_test_card(test), id);
    EXPECT_EQ(test_cards(), 1);
    EXPECT_THAT(id, testing::StartsWith("pelko-phone-test-"));

    // The card is copied in the statement that holds the lock, so the checks below need no lock.
    const Card card = *find_card(test.lock()->store, id);
    EXPECT_EQ(card.kind, CardKind::Brief);
    EXPECT_EQ(card.title, "Can you see this test card?");
    EXPECT_EQ(card.primary, (Primary{.label = "Send reply"}));
    EXPECT_EQ(card.session_title, "Pelko connection test");
    EXPECT_FALSE(card.session_id);
    const auto created = parse_rfc3339(card.created_at);
    ASSERT_TRUE(created && card.expires_at);
    EXPECT_EQ(parse_rfc3339(*card.expires_at), *created + 600s);
    // The pattern allows no fraction: the creation time is in whole seconds, unlike the time of
    // the answer.
    EXPECT_THAT(card.created_at, testing::MatchesRegex(".*T[0-9:]*Z"));
}

TEST_F(PhoneTestCard, NotesTheAnswerOfItsButtonAndBeginsAgainOnceGone) {
    test.lock()->store.undo_window = 5s;
    const std::string first = post_phone_test_card(test);
    replies::core_answer(test, {first, "primary"});
    EXPECT_EQ(phone_test_state(test).answered_at, std::nullopt);
    // The answer waits out the undo window of 5 s. The extra 250 ms passes its end and gives the
    // time a fraction, which the check for three decimals needs.
    clock.advance(5s + 250ms);
    replies::core_tick(test);
    const PhoneTest answered = phone_test_state(test);
    EXPECT_EQ(answered.card_id, first);
    EXPECT_EQ(answered.answered_at, rfc3339_ms(wall_now()));
    EXPECT_THAT(*answered.answered_at, testing::MatchesRegex(".*T[0-9:]*\\.[0-9]{3}Z"));

    const std::string second = post_phone_test_card(test);
    EXPECT_NE(second, first);
    EXPECT_EQ(phone_test_state(test).answered_at, std::nullopt);
    EXPECT_EQ(test_cards(), 1);
}

TEST_F(PhoneTestCard, ASkipIsNoAnswer) {
    const std::string id = post_phone_test_card(test);
    Card card = *find_card(test.lock()->store, id);
    // The result tells whether the card was a phone test, not whether an answer was noted: a skip
    // gives true and leaves `answered_at` empty. The same card under another id gives false.
    EXPECT_TRUE(note_phone_test_answer(*test.lock(), card, {id, "skip"}, wall_now()));
    EXPECT_EQ(phone_test_state(test).answered_at, std::nullopt);
    card.id = "another";
    EXPECT_FALSE(note_phone_test_answer(*test.lock(), card, {"another", "primary"}, wall_now()));
}

}  // namespace
}  // namespace pelko::setup
