#include "core/replies/follow_ups.h"

#include <gmock/gmock.h>

#include "core/follow_ups/hook_delivery.h"
#include "core/follow_ups/queue.h"
#include "core/replies/answers.h"
#include "core/replies/send.h"
#include "core/sessions/state.h"
#include "core/state/persisted.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::replies {
namespace {

using namespace testing;
using enum FollowUpTiming;
using test::error_of;
using test::must;

class FollowUpDelivery : public Test {
protected:
    FollowUps view(const test::HookedChat& chat) {
        return chat_follow_ups_view(test.lock(), chat.id).value_or(FollowUps());
    }
    Result<void> add(const test::HookedChat& chat, std::string text, FollowUpTiming timing) {
        return core_follow_up(test, chat.id,
                              AddFollowUp{std::move(text), timing, view(chat).turn_id});
    }

    /// A terminal chat that its follow-up "Queued", being sent, has woken to ask for it, with
    /// `later` behind it in its queue.
    test::HookedChat woken_by_follow_up(std::vector<FollowUp> later = {}) {
        test.start();
        const test::HookedChat chat{test.core(), test.home.path()};
        chat.send("UserPromptSubmit");
        chat.end_turn("Done.");
        later.insert(later.begin(),
                     {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending});
        test.lock()->chats.follow_ups[chat.id].items = std::move(later);
        must(send_session_note(test, chat.id, {.text = "Queued", .follow_up_id = "f"}));
        return chat;
    }
    /// The bodies of the chat's notices that give back words with `text` among them.
    std::vector<std::string> given_back(const std::string& chat_id, std::string_view text) {
        std::vector<std::string> bodies;
        for (const auto& card : (test::HookedChat{.core = test.core(), .id = chat_id}).cards()) {
            if (card.body && card.body->contains(text)) bodies.push_back(*card.body);
        }
        return bodies;
    }

    test::TestClock clock;
    test::TestCore test;
};

TEST_F(FollowUpDelivery, WaitsWhileTheUserOwesAnAnswer) {
    const test::OwnClaudeChat chat(test);
    must(add(chat, "Steer", NextStep));
    chat.asks_permission("r1");
    EXPECT_EQ(error_of(add(chat, "More", WhenFinished)), follow_ups::not_accepting_text);
    must(core_follow_up(test, chat.id, EditFollowUp{view(chat).items.at(0).id, 1, "Steer left"}));
    chat.says("Meanwhile");
    EXPECT_THAT(chat.read(), IsEmpty());

    chat.answer({.action = "primary"});
    chat.read();
    chat.says("Onwards");
    EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), "Steer left");
}

TEST_F(FollowUpDelivery, AnInterruptThatNeverLandsLeavesTheQueuePaused) {
    const test::OwnClaudeChat chat(test);
    must(add(chat, "Now", RightNow));
    EXPECT_EQ(chat.read_one()["request"]["subtype"].string_or(), "interrupt");
    clock.advance(30s);
    core_tick(test);
    EXPECT_EQ(view(chat).items.at(0).status, FollowUpStatus::Stopping);

    clock.advance(30s);
    core_tick(test);
    chat.ends_turn("");
    EXPECT_THAT(view(chat).items,
                ElementsAre(FieldsAre(_, 2, "Now", WhenFinished, std::nullopt, true, _)));
    EXPECT_THAT(chat.read(), IsEmpty());
}

TEST_F(FollowUpDelivery, AFailedTurnPausesTheQueueAndAFailedResumeKeepsIt) {
    const test::OwnClaudeChat chat(test);
    must(add(chat, "Later", WhenFinished));
    chat.ends_turn("Overloaded", true);
    chat.exits(1);
    EXPECT_THAT(chat.read(), IsEmpty());

    EXPECT_EQ(error_of(core_follow_up(test, chat.id, ResumeFollowUps{})),
              "Claude Code is not installed on this machine.");
    EXPECT_TRUE(view(chat).paused);
    EXPECT_THAT(view(chat).items, ElementsAre(FieldsAre(_, _, "Later", _, std::nullopt, true, _)));
    EXPECT_THAT(test.home.read(".pelko/state.json"), HasSubstr("Later"));
}

// A follow-up that wakes a terminal chat waits for its agent to ask for it. A message that follows
// it before its send has ended goes with it as one: the two are saved once, there, the queue lets
// the follow-up go, and Pelko closing gives them back once, together.
TEST_F(FollowUpDelivery, AFollowUpThatGoesOnWithOtherWordsComesBackOnceWithThem) {
    const auto chat = woken_by_follow_up({{.id = "g", .text = "Later", .timing = WhenFinished}});
    must(core_send_message(test, chat.id, "And this", SendMode::NextStep));
    const auto saved = store_to_persisted(test.lock(), wall_now());
    EXPECT_THAT(saved.pending_desktop_replies,
                ElementsAre(Pair(chat.id, ElementsAre("Queued\n\nAnd this"))));
    EXPECT_THAT(saved.follow_ups.at(chat.id).queue.items,
                ElementsAre(Field(&FollowUp::text, "Later")));

    const auto id = chat.id;
    test.stop();
    EXPECT_THAT(given_back(id, "Queued"), ElementsAre(HasSubstr("“Queued\n\nAnd this”")));
    EXPECT_THAT(test.lock()->chats.follow_ups[id].items,
                ElementsAre(Field(&FollowUp::text, "Later")));
}

// A reply to a finished card that finds the follow-up waiting for its agent to ask for it goes on
// with it as one entry, which alone saves it: a kill then gives the two back once, together.
TEST_F(FollowUpDelivery, ACardReplyThatJoinsAFollowUpOnItsWayIsSavedOnceWithIt) {
    const auto chat = woken_by_follow_up();
    // The woken Stop hook's waiter connects again before its agent has asked for the follow-up.
    const auto again = chat.send("Stop", {{"last_assistant_message", "Done."}},
                                 sessions::HookWait::Again, std::uint64_t(now_ms()));
    {
        auto state = test.lock();
        const auto reply = state->sessions->words.enter({.chat_id = chat.id,
                                                         .text = "And this",
                                                         .answered = Card{.session_title = "Tidy"},
                                                         .stage = sessions::Words::Stage::Held});
        send_card_reply(test, state, reply, wall_now());
    }
    const Persisted::ByChat<std::vector<std::string>> once{{chat.id, {"Queued\n\nAnd this"}}};
    ASSERT_TRUE(test::eventually([&] { return test.saved_replies() == once; }));
    EXPECT_FALSE(store_to_persisted(test.lock(), wall_now()).follow_ups.contains(chat.id));

    const auto id = chat.id;
    test.kill();
    EXPECT_THAT(given_back(id, "Queued"), ElementsAre(HasSubstr("“Queued\n\nAnd this”")));
    EXPECT_FALSE(test.lock()->chats.follow_ups.contains(id));
}

class HookFollowUps : public FollowUpDelivery {
protected:
    HookFollowUps() {
        chat.send("UserPromptSubmit", {{"prompt", "Go"}, {"prompt_id", "p1"}});
        tool_call();
    }
    test::HookRun tool_call(std::string_view tool = "Bash", json::Object members = {}) {
        return chat.tool_event("PreToolUse", tool, json::Object(), std::move(members));
    }
    /// What the hook prints, once its connection has written that.
    std::string delivered(test::HookRun run, bool was_written = true) {
        follow_ups::settle_follow_up_hand_over(test, run.connection, was_written);
        return json::to_text(run.output());
    }

    test::HookedChat chat{test.core(), test.home.path()};
};

TEST_F(HookFollowUps, RideOnTheMainAgentsToolCallsAndStops) {
    must(add(chat, "Later", WhenFinished));
    must(add(chat, "Steer", NextStep));
    EXPECT_TRUE(tool_call("Bash", {{"agent_id", "sub"}}).got_plain_reply());
    EXPECT_TRUE(tool_call("AskUserQuestion").got_plain_reply());

    auto steered = tool_call();
    EXPECT_EQ(view(chat).items.at(0).status, FollowUpStatus::Sending);
    EXPECT_EQ(
        delivered(std::move(steered)),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"The user sent this follow-up from Pelko:\nSteer"}})");
    EXPECT_TRUE(tool_call().got_plain_reply());

    const auto turn = view(chat).turn_id;
    EXPECT_EQ(delivered(chat.send("Stop")),
              R"({"decision":"block","reason":"The user sent this follow-up from Pelko:\nLater"})");
    EXPECT_THAT(view(chat).items, IsEmpty());
    EXPECT_NE(view(chat).turn_id, turn);
    EXPECT_THAT(chat.cards(), IsEmpty());
}

TEST_F(HookFollowUps, AnUrgentOneRefusesTheNextCallAndIsKeptWhenThatIsNotHeard) {
    must(add(chat, "Now", RightNow));
    clock.advance(5min);
    core_tick(test);
    EXPECT_THAT(delivered(tool_call(), false),
                HasSubstr("The user stopped this action from Pelko and said: Now"));
    EXPECT_TRUE(view(chat).paused);
    EXPECT_EQ(view(chat).items.at(0).status, FollowUpStatus::Unconfirmed);
}

TEST_F(HookFollowUps, ANoteGoesFirst) {
    must(add(chat, "Steer", NextStep));
    must(core_send_message(test, chat.id, "A note", SendMode::NextStep));
    EXPECT_EQ(error_of(add(chat, "More", NextStep)), follow_ups::not_accepting_text);
    EXPECT_THAT(delivered(tool_call()), Not(HasSubstr("Steer")));
}

TEST_F(HookFollowUps, OneQueuedBehindANoteThatRefusedTheAskGoesOnceAtTheStop) {
    // The user stops the ask with a note and takes that back; then a note refuses the ask, and a
    // follow-up queued behind it waits for the end of the turn.
    auto asked = chat.request("Bash", json::Object{{"command", "touch made"}});
    const auto card = chat.card();
    test.lock()->store.undo_window = 10min;
    must(core_answer(test, {.card_id = card.id, .action = "stop", .note = "First"}));
    EXPECT_TRUE(core_remote_undo(test, card.id));
    must(core_send_message(test, chat.id, "Second", SendMode::NextStep));
    const auto refusal = delivered(std::move(asked));
    EXPECT_THAT(refusal, HasSubstr("The user paused this step from Pelko and said: Second"));
    must(add(chat, "Third", NextStep));
    EXPECT_THAT(refusal, Not(HasSubstr("Third")));

    chat.tool_event("PermissionDenied", "Bash", json::Object{{"command", "touch made"}});
    EXPECT_EQ(delivered(chat.send("Stop")),
              R"({"decision":"block","reason":"The user sent this follow-up from Pelko:\nThird"})");
    EXPECT_THAT(view(chat).items, IsEmpty());
    // The turn that the follow-up carried on ends with nothing more to give.
    EXPECT_TRUE(chat.send("Stop").got_plain_reply());
    EXPECT_THAT(chat.bodies_with("Third"), IsEmpty());
}

TEST_F(HookFollowUps, TheNinthStopInARowEndsTheTurn) {
    for (int n = 0; n < 9; ++n) must(add(chat, "Again", WhenFinished));
    for (int n = 0; n < 8; ++n) EXPECT_THAT(delivered(chat.send("Stop")), HasSubstr("block"));
    EXPECT_TRUE(chat.send("Stop").got_plain_reply());
    EXPECT_TRUE(view(chat).paused);
}

}  // namespace
}  // namespace pelko::replies
