#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "core/deck/finished_cards.h"
#include "core/replies/answers.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"
#include "core/store/views.h"
#include "tests/support/core/test_core.h"

namespace pelko::sessions {
namespace {

using testing::HasSubstr;

class WordsRecord : public testing::Test {
protected:
    WordsRecord() { test.add_session("chat"); }

    Words::Id enter(std::string text, std::vector<ConnectionId> connections) {
        return test.lock()->sessions->words.enter({.chat_id = "chat",
                                                   .text = std::move(text),
                                                   .connections = std::move(connections),
                                                   .reason = "It went away."});
    }

    /// The bodies of the notices that give words back.
    std::vector<std::string> notices() {
        const auto state = test.lock();
        std::vector<std::string> bodies;
        for (const Card* card : cards_for_session(state->store, "chat")) {
            bodies.push_back(card->body.value_or(""));
        }
        return bodies;
    }

    test::TestCore test;
};

TEST_F(WordsRecord, SettlesEachEntryOnceWhicheverWayComesFirst) {
    const auto read = enter("Ship it", {1});
    const auto lost = enter("Not on main", {2});
    {
        auto state = test.lock();
        auto& words = state->sessions->words;
        EXPECT_TRUE(words.delivered(read));
        EXPECT_FALSE(words.delivered(read));
        EXPECT_FALSE(words.give_back(state, read)) << "delivered words never come back";

        EXPECT_TRUE(words.give_back(state, lost));
        EXPECT_FALSE(words.give_back(state, lost, "Pelko closed."));
        EXPECT_FALSE(words.delivered(lost));
        EXPECT_FALSE(words.settle(lost));
        EXPECT_FALSE(words.holds_for("chat"));
    }
    EXPECT_THAT(notices(), testing::ElementsAre(AllOf(HasSubstr("It went away."),
                                                      HasSubstr("What you wrote: “Not on main”"))));
}

// Words that several hooks carry have reached the agent once one hook reads them, and come back
// only once every hook has left them unread.
TEST_F(WordsRecord, AHookThatIsDoneSettlesWhatItCarried) {
    const auto both = enter("Use the other branch", {1, 2});
    const auto also_on_two = enter("And run the linter", {2});
    {
        auto state = test.lock();
        auto& words = state->sessions->words;
        EXPECT_TRUE(words.hook_done(state, 1, false));
        EXPECT_TRUE(words.holds_for("chat")) << "the other hook may still read it";
        EXPECT_FALSE(words.hook_done(state, 1, false)) << "that hook carries nothing any more";
        EXPECT_TRUE(words.hook_done(state, 2, true));
        EXPECT_TRUE(words.entries().empty());
        EXPECT_FALSE(words.delivered(both));
        EXPECT_FALSE(words.delivered(also_on_two));
    }
    EXPECT_THAT(notices(), testing::IsEmpty());

    enter("Stop there", {3, 4});
    {
        auto state = test.lock();
        EXPECT_TRUE(state->sessions->words.hook_done(state, 3, false));
        EXPECT_TRUE(state->sessions->words.hook_done(state, 4, false));
    }
    EXPECT_THAT(notices(), testing::ElementsAre(HasSubstr("What you wrote: “Stop there”")));
}

// Words move from stage to stage until they are settled, and only those in hooks' answers are
// settled by what a hook does.
TEST_F(WordsRecord, WordsMoveOnUntilTheyAreSettled) {
    const auto id = test.lock()->sessions->words.enter({.chat_id = "chat",
                                                        .text = "Rename it",
                                                        .reason = "It went away.",
                                                        .stage = Words::Stage::Held});
    auto state = test.lock();
    auto& words = state->sessions->words;
    EXPECT_THAT(words.of_chat("chat", Words::Stage::Held), testing::ElementsAre(id));
    EXPECT_FALSE(words.holds_for("chat"));

    EXPECT_TRUE(words.move(id, Words::Stage::NextStep));
    EXPECT_FALSE(words.hook_done(state, 7, true)) << "no hook carries it yet";
    EXPECT_TRUE(words.carry(id, {7}));
    EXPECT_TRUE(words.holds_for("chat", Words::Stage::InHooks));
    EXPECT_TRUE(words.hook_done(state, 7, true));

    EXPECT_EQ(words.find(id), nullptr);
    EXPECT_FALSE(words.move(id, Words::Stage::Sending));
    EXPECT_FALSE(words.carry(id, {8}));
}

// An entry names the follow-up that its words are. Moved on or taken over, it still is that
// follow-up alone; once other words join it, whether appended or folded, it is not: the entry
// names the follow-up that it holds, the later of two, as joined to other words.
TEST_F(WordsRecord, AnEntryKnowsTheFollowUpThatItIsAndWhenOtherWordsJoinIt) {
    auto state = test.lock();
    auto& words = state->sessions->words;
    const auto enter = [&](std::string text, std::optional<std::string> follow_up) {
        return words.enter({.chat_id = "chat",
                            .text = std::move(text),
                            .stage = Words::Stage::Sending,
                            .follow_up = std::move(follow_up)});
    };
    const auto follow_up = enter("Queued", "f");
    ASSERT_TRUE(words.take_over(follow_up, "It ended."));
    EXPECT_TRUE(words.find(follow_up)->is_only_follow_up("f"));
    EXPECT_FALSE(words.find(follow_up)->is_only_follow_up("g"));
    EXPECT_FALSE(words.find(enter("Queued", std::nullopt))->is_only_follow_up("f"));

    ASSERT_TRUE(words.append(follow_up, "And this"));
    EXPECT_EQ(words.find(follow_up)->follow_up, "f");
    EXPECT_FALSE(words.find(follow_up)->is_only_follow_up("f"));

    const auto other = enter("Earlier", std::nullopt);
    ASSERT_TRUE(words.append(other, "Queued", "g"));
    EXPECT_EQ(words.find(other)->follow_up, "g");
    EXPECT_TRUE(words.find(other)->follow_up_joined);

    const auto into = enter("First", std::nullopt);
    ASSERT_TRUE(words.fold(into, enter("Second", "h")));
    EXPECT_EQ(words.find(into)->follow_up, "h");
    EXPECT_TRUE(words.find(into)->follow_up_joined);
    const auto later = enter("Later", "i");
    ASSERT_TRUE(words.fold(into, later));
    EXPECT_EQ(words.find(into)->text, "First\n\nSecond\n\nLater");
    EXPECT_EQ(words.find(into)->follow_up, "i");
}

// A card withdrawn while the undo window holds a reply on it gives the reply back at once, with the
// caller's reason, whether or not an agent waited on the card.
TEST_F(WordsRecord, ACardWithdrawnGivesBackTheReplyHeldOnIt) {
    store_add_card(test.lock()->store, test::sample_reply_card("c1", "chat"));
    ASSERT_TRUE(
        replies::core_answer(test, {.card_id = "c1", .action = "primary", .note = "Go on"}));
    withdraw_card(test.lock(), "c1", NoDecision{}, SessionState::Working, "It went away.");
    EXPECT_THAT(notices(), testing::ElementsAre("It went away. What you wrote: “Go on”"));
    EXPECT_FALSE(test.lock()->store.held);

    replies::core_tick(test);
    EXPECT_EQ(notices().size(), 1);
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
}

// A window that showed a card under the user's typing says why the card went where it expired or
// its session ended; an answer in another window or the agent's own is what it says otherwise.
TEST_F(WordsRecord, ACardThatExpiredOrWhoseSessionEndedIsNamedInTheSnapshot) {
    for (const auto* id : {"c1", "c2", "c3"}) {
        auto card = test::sample_card(id, CardKind::Question, "chat");
        if (card.id == "c1") card.expires_at = "2020-01-01T00:00:00.000Z";
        store_add_card(test.lock()->store, std::move(card));
    }
    replies::core_tick(test);
    withdraw_card(test.lock(), "c2", NoDecision{}, SessionState::Idle, deck::session_ended_reason);
    withdraw_card(test.lock(), "c3", NoDecision{}, SessionState::Working,
                  deck::answered_elsewhere_reason);
    const auto shown = store_app_state(test.lock()->store);
    EXPECT_THAT(shown.left_cards, testing::ElementsAre(LeftCard{"c1", CardLeaving::Expired},
                                                       LeftCard{"c2", CardLeaving::SessionEnded}));
    EXPECT_THAT(json::to_text(shown), HasSubstr(R"("leftCards":[{"cardId":"c1","why":"expired"},)"
                                                R"({"cardId":"c2","why":"sessionEnded"}])"));

    // Only the last few dozen are kept.
    for (int card = 0; card < 70; ++card) {
        const auto expiring =
            test::sample_card("n" + std::to_string(card), CardKind::Question, "chat");
        store_add_card(test.lock()->store, expiring);
        expire_card(test.lock(), expiring);
    }
    const auto left = test.lock()->store.left_cards;
    ASSERT_EQ(left.size(), 64);
    EXPECT_EQ(left.front().card_id, "n6");
    EXPECT_EQ(left.back().card_id, "n69");
}

}  // namespace
}  // namespace pelko::sessions
