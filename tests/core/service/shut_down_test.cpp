#include <thread>

#include "core/replies/answers.h"
#include "core/sessions/hook_chats.h"
#include "core/store/answers.h"
#include "tests/core/service/socket_fixture.h"

namespace pelko::test {
namespace {

using testing::HasSubstr;

class ShutDown : public SocketFixture {
protected:
    ShutDown() {
        test.config.undo_window = 1h;
        test.start();
    }
};

TEST_F(ShutDown, TheHeldAnswerReachesItsAgentAndOtherHooksAreLetGo) {
    Stream answered = ask_permission("answered");
    Stream waiting = ask_permission("waiting");
    hold({card_of("answered")->id, "deny"});

    test.stop();
    EXPECT_THAT(must(answered.read_all()), HasSubstr(R"(\"behavior\":\"deny\")"));
    EXPECT_EQ(must(waiting.read_all()), "");
    EXPECT_TRUE(test.lock()->store.deck.empty());
}

// The held answer is to a question with another after it, which there is no time left to ask. The
// hook reads the plain answer that has its agent ask in its own way; what the user wrote is not in
// it, and comes back, as does what was written on the questions answered before.
TEST_F(ShutDown, WhatWasWrittenForAQuestionBeforeTheLastComesBack) {
    const json::Array questions{json::Object{{"question", "Which shop?"}},
                                json::Object{{"question", "Which colour?"}},
                                json::Object{{"question", "Which size?"}}};
    Stream hook =
        ask_permission("asked", "AskUserQuestion", json::Object{{"questions", questions}});
    must(replies::core_answer(
        test, {.card_id = card_of("asked")->id, .action = "primary", .note = "The one in town"}));
    {
        auto state = test.lock();
        replies::settle_removed_cards(test, state, take_held_card(state->store));
    }
    hold({.card_id = card_of("asked")->id, .action = "primary", .note = "Blue"});
    // As the hook program does: it reads what it gets and ends.
    std::thread reader([&] {
        (void)hook.read_all();
        hook.close();
    });

    test.stop();
    reader.join();
    EXPECT_THAT(
        test.lock()->store.deck,
        testing::UnorderedElementsAre(testing::Field(&Card::body,
                                                     "Pelko closed before your reply was sent. "
                                                     "What you wrote: “The one in town”"),
                                      testing::Field(&Card::body,
                                                     "Pelko closed before your reply was sent. "
                                                     "What you wrote: “Blue”")));
}

TEST_F(ShutDown, TextsThatDidNotReachTheirAgentsAreThereAfterTheRestartOnce) {
    test.lock()->store.deck = {sample_reply_card("card", "held")};
    hold({.card_id = "card", .action = "reply", .note = "Ship it"});
    {
        auto state = test.lock();
        sessions::hook_state(state, "noted").pending = sessions::PendingNote{
            .words = sessions::wait_for_next_step(state, "noted", "Use tabs")};
        sessions::hook_state(state, "stopped").pending = sessions::PendingNote{};
    }

    test.stop();
    EXPECT_EQ(test.lock()->store.deck.size(), 2);
    EXPECT_EQ(card_of("held").value().body,
              "Pelko closed before your reply was sent. What you wrote: “Ship it”");
    EXPECT_THAT(card_of("noted").value().body.value(), HasSubstr("“Use tabs”"));
}

TEST_F(ShutDown, AHeldSkipOfTheNotificationsCardDeclinesThem) {
    test.lock()->store.deck = {sample_card("setup-notify", CardKind::Setup)};
    hold({"setup-notify", "skip"});
    test.stop();
    EXPECT_FALSE(test.lock()->store.settings.notifications);
}

}  // namespace
}  // namespace pelko::test
