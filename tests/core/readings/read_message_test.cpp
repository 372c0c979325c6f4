/*
 * Checks what read_last_message makes of a helper's run: a reading, or an error that says which
 * agents were tried and why they failed. Scripted programs stand in for Claude and Codex, and a
 * run blocks until the test hands it a script, so a test can act while a run is under way.
 * Accepted answers are remembered, so the number of runs is as telling as the result. Later tests
 * cover how the failure of one account or agent leads to the next.
 */
#include "core/readings/read_message.h"

#include "core/agents/claude/accounts.h"
#include "core/agents/claude/runtime.h"
#include "core/readings/prompts.h"
#include "core/readings/routes.h"
#include "core/setup/connect.h"
#include "tests/core/readings/scripted_helper.h"
#include "tests/support/test_clock.h"

namespace pelko::readings {
namespace {

using enum AgentKind;
using enum HelperFailure;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The message speaks of #42 and not of #43, so this yes is dropped and a confirm without an answer
// is left.
constexpr std::string_view ungrounded_go_ahead = "'interaction':'confirm','yes':'Yes, merge #43'";

class ReadLastMessage : public testing::Test {
protected:
    ReadLastMessage() {
        test.config.helper = true;
        claude.install();
        codex.install();
    }

    ReadOutcome read(AgentKind author = Claude, bool reject_empty = true) {
        return read_last_message(test, {"c1", long_message, author, reject_empty});
    }

    std::vector<HelperAttempt> failed_attempts(AgentKind author) {
        const auto outcome = read(author);
        return outcome ? std::vector<HelperAttempt>() : outcome.error().attempts;
    }

    test::TestClock clock;
    test::TestCore test;
    // The helpers keep a reference to test.home, so they have to be declared after test.
    ScriptedHelper claude{test.home, "claude"};
    ScriptedHelper codex{test.home, "codex"};
};

TEST_F(ReadLastMessage, AsksOnceForTheSameMessage) {
    claude.will_answer(answer_with(go_ahead));
    for (int time = 0; time < 2; ++time) EXPECT_EQ(read().value().reading.yes_label, "Merge it");
    EXPECT_EQ(claude.input(0), build_user_prompt(long_message));
    EXPECT_FALSE(claude.has_run(1));
}

TEST_F(ReadLastMessage, RefusesAndForgetsAnAnswerThatGivesNothingToShow) {
    // Four scripts serve four reads: a refused answer is not remembered, so the same message is
    // asked again. The bare headline names #43 and is refused even with reject_empty off; a lone
    // next step is refused only with it on.
    const auto only_suggests = answer_with("'next':['Merge']", "Merged #43");
    claude.will_answer("I cannot help with that.");
    claude.will_answer(answer_with("", "Merged #43"));
    claude.will_answer(only_suggests);
    claude.will_answer(only_suggests);

    EXPECT_EQ(read().error().kind, ReadFailure::Kind::Unreadable);
    EXPECT_EQ(read(Claude, false).error().kind, ReadFailure::Kind::Rejected);
    EXPECT_EQ(read(Claude, true).error().kind, ReadFailure::Kind::Rejected);
    EXPECT_THAT(read(Claude, false).value().reading.next, ElementsAre("Merge"));
}

TEST_F(ReadLastMessage, CorrectsAReadingThatLeavesNoWayToAnswer) {
    claude.will_answer(answer_with(ungrounded_go_ahead));
    claude.will_answer(answer_with(go_ahead));
    for (int time = 0; time < 2; ++time) EXPECT_EQ(read().value().reading.yes, "Yes, merge #42");
    EXPECT_THAT(claude.input(1), HasSubstr("Your previous reading"));
    EXPECT_FALSE(claude.has_run(2));
}

TEST_F(ReadLastMessage, CorrectsOnlyOnceUnlessTheCorrectionGotNoAnswer) {
    claude.will_answer(answer_with(ungrounded_go_ahead));
    claude.will_fail("Overloaded");
    // A failed correction does not cost the reading; the outcome only records the setback.
    EXPECT_EQ(read().value().uncorrected, Setback::Other);

    claude.will_answer(answer_with(ungrounded_go_ahead, "First"));
    // The correction is no better, so the first reading stays and counts as settled: both passes
    // together use at most runs 2 and 3.
    claude.will_answer(answer_with(ungrounded_go_ahead, "Second"));
    for (int time = 0; time < 2; ++time) {
        const auto outcome = read().value();
        EXPECT_EQ(outcome.reading.headline, "First");
        EXPECT_EQ(outcome.uncorrected, std::nullopt);
    }
    EXPECT_FALSE(claude.has_run(4));
}

TEST_F(ReadLastMessage, TellsWhyARunFailed) {
    // The rows share one core, so order matters: once Claude is known to be signed out it is no
    // longer run, and that row has to be last. An exit code of 1 outweighs a printed result, and
    // is_error outweighs an exit code of 0.
    const std::tuple<AgentKind, std::string_view, HelperFailure> cases[] = {
        {Codex, "exit 0", Other},
        {Codex, "echo 'error: NOT LOGGED IN' >&2; exit 1", SignedOut},
        {Codex, "echo '429 Too Many Requests' >&2; exit 1", OutOfUsage},
        {Claude, "echo '[]'", Other},
        {Claude, R"(echo '{"result":"{}"}'; exit 1)", Other},
        {Claude, R"(echo '{"is_error":true,"result":"Not logged in"}')", SignedOut},
    };
    for (const auto& [agent, script, failure] : cases) {
        (agent == Claude ? claude : codex).will(script);
        EXPECT_THAT(failed_attempts(agent), ElementsAre(HelperAttempt{agent, failure})) << script;
    }
    EXPECT_EQ(read().error().kind, ReadFailure::Kind::NoRoute)
        << "Claude is known to be signed out now";
}

TEST_F(ReadLastMessage, DoesNotTakeTheEchoOfAMessageForTheCauseOfAFailure) {
    // The prompt comes back on stderr with the words rate limit in it, which must not be taken for
    // the helper's own complaint.
    codex.will("cat input-$n >&2; exit 1");
    EXPECT_THAT(read_last_message(test, {"c1", "I added a rate limit.", Codex}).error().attempts,
                ElementsAre(HelperAttempt{Codex, Other}));
}

TEST_F(ReadLastMessage, ARefusalThatANewerCheckContradictsIsStaleAuth) {
    TaskGroup tasks;
    test.core();
    tasks.spawn("read", [&] {
        EXPECT_THAT(failed_attempts(Claude), ElementsAre(HelperAttempt{Claude, StaleAuth}));
    });
    // Waits until the run has begun, so the sign-in recorded next is newer than the run. Only then
    // is the run told to fail.
    claude.input(0);
    claude::record_sign_in_state(test, claude::terminal_account_id, claude::SignInState::Yes,
                                 claude::claude_auth_next_seq(test));
    claude.will_fail("Failed to authenticate");
    tasks.join();
}

TEST_F(ReadLastMessage, ASilentHelperIsEndedAndOnlyThenDoesTheNextOneRun) {
    Core& core = test.core();
    TaskGroup tasks;
    tasks.spawn("first", [&] {
        EXPECT_THAT(failed_attempts(Claude), ElementsAre(HelperAttempt{Claude, TimedOut}));
    });
    claude.input(0);
    // Two halves bring the first run to its limit, while the second has waited for only one of
    // them. Codex has its answer ready, so only the first run can be holding it back.
    clock.advance(helper_time_limit / 2);
    tasks.spawn("second", [&] {
        EXPECT_TRUE(read_last_message(core, {"c2", long_message, Codex}));
    });
    codex.will_answer(answer_with(""));
    EXPECT_FALSE(with_timeout(300ms, [&] {
        while (!codex.has_run(0)) sleep_for(5ms);
    }));

    clock.advance(helper_time_limit / 2);
    tasks.join();
}

TEST_F(ReadLastMessage, GoesOnToClaudesNextAccount) {
    auto& auth = test.core().claude->auth;
    auth.accounts.push_back({"work", "Work"});
    auth.states["work"] = {};
    claude.will_fail("You've hit your limit");
    // Gives the last part of the config folder's path as the headline, which shows under which
    // account the run took place.
    claude.will(
        R"(echo "{\"structured_output\":{\"level\":\"nothing\",\"headline\":\"${CLAUDE_CONFIG_DIR##*/}\"}}")");

    EXPECT_EQ(read().value().reading.headline, "work");
    EXPECT_TRUE(claude::claude_account_out_of_usage(test, claude::terminal_account_id));
}

TEST_F(ReadLastMessage, AnotherAgentHelpsOnlyIfItIsConnectedAndAllowedTo) {
    EXPECT_THAT(core_helper_routes(test, Antigravity), IsEmpty());
    for (const auto& connection : setup::connect_selected_agents(test, std::array{Claude, Codex}))
        ASSERT_TRUE(connection.outcome);
    EXPECT_THAT(core_helper_routes(test, Antigravity), ElementsAre(Claude, Codex));

    codex.will_fail("You have hit your usage limit.");
    claude.will_answer(answer_with(""));
    EXPECT_TRUE(read(Codex));
    EXPECT_EQ(codex.input(0), reading_system_prompt() + "\n\n" + claude.input(0));
    EXPECT_EQ(survey_helpers(test).of(Codex), Readiness::OutOfUsage);

    test.lock()->store.settings.cross_help = false;
    codex.will_answer(answer_with("", "From Codex"));
    // Codex is asked again although it was out of usage, and its success clears that mark.
    EXPECT_EQ(read(Codex).value().reading.headline, "From Codex");
    EXPECT_EQ(survey_helpers(test).of(Codex), Readiness::Ready);
    EXPECT_THAT(core_helper_routes(test, Antigravity), IsEmpty());

    test.stop();
    test.config.agents = {Codex};
    test.lock()->store.settings.cross_help = true;
    // Claude is no longer among the configured agents, so it is not a route even for its own
    // chats.
    EXPECT_THAT(core_helper_routes(test, Claude), ElementsAre(Codex));
}

}  // namespace
}  // namespace pelko::readings
