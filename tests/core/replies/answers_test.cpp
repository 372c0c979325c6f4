#include "core/replies/answers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/readings/card_fields.h"
#include "core/replies/remote_cards.h"
#include "core/routines/report_card.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/sessions/words.h"
#include "core/store/cards.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/sample_cards.h"
#include "tests/support/test_clock.h"

namespace pelko::replies {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const json::Value list_files = json::Object{{"command", "ls"}};

std::string decision_of(test::HookRun& hook) {
    return hook.is_held() ? "(held)"
                          : json::to_text(hook.output()["hookSpecificOutput"]["decision"]);
}

class AnswersTest : public testing::Test {
protected:
    void pass(Duration time) {
        clock.advance(time);
        core_tick(test);
    }

    test::TestClock clock;
    test::TestCore test;
    test::HookedChat chat{test.core(), test.home.path()};
};

TEST_F(AnswersTest, OnlyTheOfferedActionsAllowATool) {
    const std::pair<Answer, std::string> cases[] = {
        {{.action = "primary"}, R"({"behavior":"allow"})"},
        {{.action = "always"},
         R"({"behavior":"allow","updatedPermissions":[{"type":"addRules","rules":[{"toolName":"Bash",)"
         R"("ruleContent":"ls"}],"behavior":"allow","destination":"localSettings"}]})"},
        {{.action = "deny", .note = " "},
         R"({"behavior":"deny","message":"The user denied this."})"},
        {{.action = "done"}, "null"},
        // Last, as Claude Code drops the message of a denial that stops it: the note leaves the
        // stop, and comes back on a notice beside the chat's card.
        {{.action = "stop", .note = " Enough "},
         R"({"behavior":"deny","message":"The user stopped the agent.","interrupt":true})"},
    };
    for (const auto& [answer, decision] : cases) {
        auto hook = chat.request("Bash", list_files);
        chat.answer(answer);
        EXPECT_EQ(decision_of(hook), decision);
    }
}

TEST_F(AnswersTest, AllowingForTheSessionTakesTheAgentsOwnRule) {
    const auto suggestions = test::must(json::parse(
        R"([{"type":"setMode"},{"type":"addRules","destination":"userSettings","rules":[1]}])"));
    auto hook = chat.request("Bash", list_files, {{"permission_suggestions", suggestions}});
    chat.answer({.action = "session"});
    EXPECT_EQ(decision_of(hook), R"({"behavior":"allow","updatedPermissions":)"
                                 R"([{"type":"addRules","destination":"session","rules":[1]}]})");
}

TEST_F(AnswersTest, TheAgentHearsOnceEveryQuestionIsAnswered) {
    const std::string questions =
        R"("questions":[{"question":"Which?","options":[{"label":"A"}]},{"question":"Why?"}])";
    const auto input = test::must(json::parse("{" + questions + "}"));
    auto hook = chat.request("AskUserQuestion", input);
    const auto first = chat.card();

    chat.answer({.action = "primary", .option_ids = {{"o1"}}});
    EXPECT_TRUE(hook.is_held());
    EXPECT_EQ(chat.card().body, "Question 2 of 2.");
    EXPECT_EQ(chat.card().expires_at, first.expires_at);
    EXPECT_EQ(chat.state(), SessionState::NeedsYou);

    chat.answer({.action = "primary", .note = "Because"});
    EXPECT_EQ(decision_of(hook), R"({"behavior":"allow","updatedInput":{)" + questions +
                                     R"(,"answers":{"Which?":"A","Why?":"Because"}}})");

    hook = chat.request("AskUserQuestion", input);
    chat.answer({.action = "deny"});
    EXPECT_EQ(decision_of(hook),
              R"({"behavior":"deny","message":"The user chose not to answer."})");
}

TEST_F(AnswersTest, AnAnswerCanBeUndoneUntilItGoesOut) {
    auto hook = chat.request("Bash", list_files);
    const auto card = chat.card();
    test.lock()->store.undo_window = 10min;

    core_answer(test, {card.id, "primary"});
    EXPECT_THAT(test.home.read(test.config.state_file()),
                testing::HasSubstr("\"answeredToday\": 1"));
    pass(9min);
    EXPECT_FALSE(core_remote_undo(test, "another card"));
    EXPECT_TRUE(core_remote_undo(test, card.id));
    EXPECT_EQ(chat.card(), card);
    EXPECT_EQ(chat.state(), SessionState::NeedsYou);

    core_answer(test, {card.id, "deny"});
    EXPECT_TRUE(hook.is_held());
    clock.advance(10min);
    core_undo(test);
    EXPECT_THAT(decision_of(hook), testing::HasSubstr("deny"));
    EXPECT_TRUE(chat.cards().empty());
}

TEST_F(AnswersTest, OnlyAnAnswerFromAWindowHereIsNamedAsTheUsersOwn) {
    // Another window where the user was typing on the card tells the two apart: an answer from a
    // phone or another computer came from elsewhere.
    chat.request("Bash", list_files);
    const auto from_phone = chat.card().id;
    ASSERT_EQ(core_remote_answer(test, {from_phone, "primary"}, {}), RemoteAnswerStatus::Applied);
    pass(test.config.undo_window);
    chat.request("Bash", list_files);
    const auto from_window = chat.card().id;
    ASSERT_TRUE(core_answer(test, {from_window, "deny"}));
    EXPECT_THAT(test.lock()->store.left_cards,
                ElementsAre(LeftCard{from_window, CardLeaving::AnsweredInWindow}));
    EXPECT_FALSE(core_answer(test, {"no such card", "primary"}));
    EXPECT_THAT(test.lock()->store.left_cards, testing::SizeIs(1));
}

TEST_F(AnswersTest, ACardAnsweredHereIsNamedSoOnlyWhileItIsGone) {
    // Put off or taken back, it is still the user's to answer, and another window that was typing
    // on it must hear of a later answer from a phone as one from elsewhere.
    const auto left = [&] { return test.lock()->store.left_cards; };
    test.lock()->store.deck.push_back(test::sample_card("later"));
    ASSERT_TRUE(core_answer(test, {.card_id = "later", .action = "skip"}));
    EXPECT_THAT(left(), testing::IsEmpty());

    chat.request("Bash", list_files);
    const auto id = chat.card().id;
    ASSERT_TRUE(core_answer(test, {id, "primary"}));
    ASSERT_THAT(left(), testing::SizeIs(1));
    core_undo(test);
    ASSERT_EQ(chat.card().id, id);
    EXPECT_THAT(left(), testing::IsEmpty());
    ASSERT_EQ(core_remote_answer(test, {id, "primary"}, {}), RemoteAnswerStatus::Applied);
    EXPECT_THAT(left(), testing::IsEmpty());
}

TEST_F(AnswersTest, TimeSendsHeldAnswersAndReleasesExpiredRequests) {
    auto answered = chat.request("Bash", list_files);
    core_answer(test, {chat.card().id, "primary"});
    auto forgotten = chat.request("Read", json::Object());

    pass(test.config.undo_window);
    EXPECT_EQ(decision_of(answered), R"({"behavior":"allow"})");
    EXPECT_TRUE(forgotten.is_held());

    pass(test.config.card_ttl);
    EXPECT_TRUE(forgotten.got_plain_reply());
    EXPECT_TRUE(chat.cards().empty());
}

TEST_F(AnswersTest, CardsThatWerePutOffReturnOnTopEvenAfterSleep) {
    const auto now = wall_now();
    test.lock()->store.deck.push_back(test::sample_card("stays"));
    for (const auto& [id, delay] : {std::pair{"b", 2h}, {"later", 9h}, {"c", 2h}, {"a", 1h}}) {
        test.lock()->store.deck.push_back(test::sample_card(id));
        core_answer(test, {.card_id = id, .action = "skip", .return_at = now + delay});
    }
    clock.set_wall(now + 3h);
    core_tick(test);

    const auto state = test.lock();
    EXPECT_THAT(test::ids_of(state->store.deck), ElementsAre("a", "b", "c", "stays"));
    EXPECT_THAT(test::ids_of(state->store.skipped), ElementsAre("later"));
    EXPECT_EQ(state->store.deck[0].return_at, std::nullopt);
}

TEST_F(AnswersTest, AReplyThatCannotGoInComesBack) {
    const auto waiting = chat.end_turn("Shall I push?");
    core_answer(test, {chat.card().id, "primary"});
    sessions::release_hook_connection(test, waiting.connection);
    pass(test.config.undo_window);

    EXPECT_EQ(chat.card().title, "Your reply did not reach it.");
    EXPECT_EQ(chat.card().body,
              "I can't reach this session from here. Reply in its own window. What you wrote: "
              "“Yes, go ahead”");
}

// Every card that offers Reply, answered by it with nothing written, from a window or a phone:
// nothing goes to the agent, so the card ends as Done ends it, and the chat does not read as at
// work on a turn that never comes.
TEST_F(AnswersTest, AReplyWithNothingWrittenEndsItsCardAsDoneDoes) {
    using deck::Replies;
    const auto now = wall_now();
    const auto turn_card = [&](std::string_view message) {
        return deck::finished_turn_card("card", now, chat.id, message, Replies::Possible);
    };
    auto with_actions = turn_card("I can do two things.");
    readings::offer_actions(with_actions, "do", {{.id = "push", .label = "Push", .on = true}});
    auto free_reply = turn_card("Built it.");
    readings::offer_free_reply(free_reply, {});
    auto notice = deck::reply_failed_card(chat.id, deck::ended_turn_reason, "Push it.", now);
    notice.id = "card";
    deck::make_reply_card(notice);
    Routine routine{.id = "r-1", .name = "Night check", .prompt = "Check the build"};
    const auto report = [&](bool brief, std::string_view message) {
        routine.brief = brief;
        return routines::routine_report_card("card", now, routine, chat.id, message, {});
    };

    struct Case {
        const char* name;
        Card card;
        const char* action;
    };
    const Case cases[] = {
        {"a finished turn", turn_card("Built it."), "reply"},
        {"a finished turn that asks", turn_card("Which branch should I use?"), "primary"},
        {"a reading that offers actions", with_actions, "reply"},
        {"a reading that asks for a reply", free_reply, "primary"},
        {"a notice that gives words back", notice, "primary"},
        {"a routine's brief", report(true, "Night check\n- All green"), "reply"},
        {"a routine's brief, done", report(true, "Night check\n- All green"), "primary"},
        {"a routine's finished turn", report(false, "Which branch should I use?"), "primary"},
    };
    for (const bool from_phone : {false, true}) {
        for (const auto& [name, card, action] : cases) {
            SCOPED_TRACE(testing::Message() << name << (from_phone ? ", from the phone" : ""));
            test.add_session(chat.id, AgentKind::Claude, SessionState::Finished);
            test.lock()->store.deck = {card};
            const Answer blank{.card_id = card.id, .action = action, .note = " "};
            if (from_phone) {
                ASSERT_EQ(core_remote_answer(test, blank, {}), RemoteAnswerStatus::Applied);
            } else {
                ASSERT_TRUE(core_answer(test, blank));
            }
            EXPECT_EQ(chat.state(), SessionState::Idle);
            pass(test.config.undo_window);
            EXPECT_THAT(chat.cards(), IsEmpty());
            EXPECT_EQ(chat.state(), SessionState::Idle);
            EXPECT_THAT(test.lock()->store.replies_in_flight, IsEmpty());
        }
    }
}

// A routine's report on a chat that the user then takes up in Claude Code's terminal: what they
// typed there overtakes a reply that the undo window holds on the report, as it does one on a
// turn's card, and the reply comes back saying so. A report that was put off stays put off.
TEST_F(AnswersTest, TypingInTheTerminalOvertakesAReplyHeldOnARoutinesReport) {
    Routine routine{.id = "r-1", .name = "Night check", .prompt = "Check the build"};
    routine.brief = true;
    const auto report_after_turn = [&] {
        chat.send("UserPromptSubmit", {{"prompt", "Check the build"}, {"prompt_id", "p1"}});
        auto waiting = chat.end_turn("Night check\n- All green");
        const auto report = routines::routine_report_card(chat.card().id, wall_now(), routine,
                                                          chat.id, "Night check\n- All green", {});
        test.lock()->store.deck = {report};
        return std::pair{report.id, std::move(waiting)};
    };
    const auto type_in_terminal = [&] {
        chat.send("UserPromptSubmit", {{"prompt", "Never mind"}, {"prompt_id", "p2"}});
        pass(test.config.undo_window);
    };

    auto [replied_on, waiting] = report_after_turn();
    ASSERT_TRUE(
        core_answer(test, {.card_id = replied_on, .action = "reply", .note = "Keep going"}));
    type_in_terminal();
    EXPECT_TRUE(waiting.is_held());
    EXPECT_THAT(
        chat.bodies_with("Keep going"),
        ElementsAre(fmt::format("{} What you wrote: “Keep going”", deck::typed_instead_reason)));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());

    for (const Card& card : chat.cards()) store_remove_card(test.lock()->store, card.id);
    auto [put_off, _] = report_after_turn();
    ASSERT_TRUE(core_answer(test, {.card_id = put_off, .action = "skip"}));
    type_in_terminal();
    EXPECT_THAT(test::ids_of(test.lock()->store.skipped), ElementsAre(put_off));
}

// Two replies to one turn's end, as Claude Code in its terminal meets them: the second sends the
// first at once, whose wake-up comes back as the agent's prompt before the agent asks for that
// reply and takes it, all while the undo window holds the second. The second then goes with the
// turn that the first began, and no notice says that it could not.
TEST_F(AnswersTest, ASecondReplyGoesOnceTheAgentHasTakenTheFirst) {
    const auto ask_for_reply = [&] {
        const json::Object question{{"question", "What is your reply?"}};
        auto asked = chat.tool_event("PreToolUse", "AskUserQuestion",
                                     json::Object{{"questions", json::Array{question}}});
        sessions::settle_reply_hand_over(test, asked.connection, true);
        return json::to_text(asked.output());
    };
    const auto given_back = [&](std::string_view text) { return chat.bodies_with(text); };

    // A note comes back, as its call is allowed in the agent's own window; once the turn has
    // ended, its notice takes a reply beside the turn's own card.
    chat.send("UserPromptSubmit", {{"prompt_id", "p1"}});
    auto call = chat.request("Bash", list_files);
    core_answer(test, {.card_id = chat.card().id, .action = "deny", .note = "Not that file."});
    chat.tool_event("PostToolUse", "Bash", list_files);
    sessions::release_hook_connection(test, call.connection);
    pass(test.config.undo_window);
    const auto notice = chat.card();
    auto waiting = chat.end_turn("Shall I push?");
    const auto cards = chat.cards();
    ASSERT_EQ(cards.size(), 2);
    const auto finished = cards[0].id == notice.id ? cards[1] : cards[0];

    core_answer(test, {.card_id = finished.id, .action = "primary", .note = "Push it."});
    core_answer(test, {.card_id = notice.id, .action = "primary", .note = "Tag it as well."});
    ASSERT_FALSE(waiting.is_held());
    EXPECT_EQ(waiting.reply()->exit_code, 2);
    sessions::settle_reply_hand_over(test, waiting.connection, true);
    chat.send("UserPromptSubmit",
              {{"prompt_id", "p2"}, {"prompt", std::string(sessions::reply_instruction)}});
    EXPECT_THAT(ask_for_reply(), testing::HasSubstr("Push it."));
    pass(test.config.undo_window);
    EXPECT_THAT(given_back("Tag it as well."), testing::IsEmpty());

    waiting = chat.end_turn("Pushed.");
    ASSERT_FALSE(waiting.is_held());
    EXPECT_EQ(waiting.reply()->exit_code, 2);
    sessions::settle_reply_hand_over(test, waiting.connection, true);
    EXPECT_THAT(ask_for_reply(), testing::HasSubstr("Tag it as well."));
    EXPECT_THAT(given_back("Tag it as well."), testing::IsEmpty());
    EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
}

}  // namespace
}  // namespace pelko::replies
