#include "core/agents/codex/desktop_questions.h"

#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/replies/answers.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"
#include "tests/core/agents/codex/outside_chat.h"
#include "tests/support/test_clock.h"

namespace pelko::codex {
namespace {

using namespace test::rollout;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class CodexDesktopQuestions : public OutsideChat {
protected:
    void SetUp() override {
        write_rollout("Codex Desktop");
        test.home.append(rollout, turn_event("task_started") +
                                      asked("k", R"([{"title":"Ship?","options":["Yes","No"]},
                                                     {"title":"When?"},{"title":"Who?"}])"));
    }

    std::vector<std::string> titles_after(std::string_view appended = "") {
        test.home.append(rollout, appended);
        read_codex_questions(test, "T");
        std::vector<std::string> titles;
        for (const auto& card : chat().cards()) titles.push_back(card.title);
        return titles;
    }
    void hold_answer(std::string_view title, Answer given) {
        const auto cards = chat().cards();
        given.card_id = std::ranges::find(cards, title, &Card::title)->id;
        replies::core_answer(test, given);
    }
    void commit_answer(std::string_view title, Answer given) {
        hold_answer(title, given);
        test.lock()->store.held->deadline = {};
        replies::core_tick(test);
    }
};

TEST_F(CodexDesktopQuestions, AnAnswerReachesCodexAtItsNextStepOrAsItsNextMessage) {
    send("UserPromptSubmit");
    EXPECT_THAT(titles_after(), ElementsAre("Ship?", "When?", "Who?"));
    EXPECT_EQ(chat().state(), SessionState::Working);
    EXPECT_THAT(titles_after(user(answer("k", 2, "Who?", "Me"))), ElementsAre("Ship?", "When?"));

    commit_answer("Ship?", {.action = "primary", .option_ids = {{"o2"}}, .note = "Not yet"});
    EXPECT_EQ(use_tool("PostToolUse").output()["hookSpecificOutput"]["additionalContext"],
              "The user answered via Pelko.\nReply to “Ship?”\nNo. Not yet");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
    EXPECT_THAT(titles_after(), ElementsAre("When?"));

    commit_answer("When?", {.action = "primary", .note = "Monday"});
    send("Stop", {}, "an earlier turn");
    EXPECT_THAT(chat().cards(), IsEmpty());
    send("Stop");
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Reply to “When?”\nMonday|");
}

TEST_F(CodexDesktopQuestions, WithoutHooksTheAnswerIsQueued) {
    const auto watch = [&](const Path& transcript) {
        auto record = new_session_record({.id = "T",
                                          .agent = AgentKind::Codex,
                                          .cwd = test.home.path(),
                                          .state = SessionState::Working,
                                          .transcript = transcript});
        upsert_session_record(test.lock()->store, std::move(record));
        return titles_after();
    };
    EXPECT_THAT(
        watch(test.config.codex_home / "sessions/../sessions/2025/01/02" / rollout.filename()),
        IsEmpty());
    ASSERT_EQ(watch(rollout).size(), 3u);
    EXPECT_EQ(chat().cards()[0].primary.label, "Queue reply");
    commit_answer("When?", {.action = "primary", .note = "Monday"});
    titles_after();
    EXPECT_THAT(queued(), HasSubstr("Monday"));
}

TEST_F(CodexDesktopQuestions, AnswersThatTheirTurnOutlivedComeBack) {
    send("UserPromptSubmit");
    titles_after();
    commit_answer("When?", {.action = "primary", .note = "Monday"});
    hold_answer("Who?", {.action = "primary", .note = "Ana"});
    titles_after(turn_event("task_started", "t2"));
    EXPECT_THAT(chat().cards(),
                ElementsAre(testing::Field(&Card::body, testing::Optional(HasSubstr("Monday"))),
                            testing::Field(&Card::body, testing::Optional(HasSubstr("Ana")))));
    EXPECT_FALSE(test.lock()->store.held);
}

// Answered in Codex while the undo window holds Pelko's answer, the question leaves, and what the
// user wrote on its card comes back once, saying so.
TEST_F(CodexDesktopQuestions, AHeldAnswerToAQuestionAnsweredInCodexComesBack) {
    send("UserPromptSubmit");
    titles_after();
    hold_answer("Who?", {.action = "primary", .note = "Ana"});
    EXPECT_THAT(titles_after(user(answer("k", 2, "Who?", "Me"))),
                ElementsAre("Ship?", "When?", deck::undelivered_title));
    replies::core_tick(test);

    const auto state = test.lock();
    EXPECT_FALSE(state->store.held);
    EXPECT_THAT(state->sessions->words.entries(), IsEmpty());
    const auto notices = std::ranges::count(
        state->store.deck, fmt::format("{} What you wrote: “Ana”", deck::answered_elsewhere_reason),
        [](const Card& card) { return card.body.value_or(""); });
    EXPECT_EQ(notices, 1);
}

TEST_F(CodexDesktopQuestions, EachComesBackToItsPlaceAfterACrash) {
    send("UserPromptSubmit");
    titles_after();
    const Timestamp later = std::chrono::floor<std::chrono::seconds>(wall_now() + 1h);
    commit_answer("Ship?", {.action = "skip", .return_at = later});
    commit_answer("When?", {.action = "primary", .note = "Monday"});
    test.stop();

    EXPECT_EQ(chat().card().title, "Pelko closed before it could confirm delivery.");
    use_tool("PreToolUse");
    EXPECT_THAT(titles_after(),
                testing::UnorderedElementsAre(HasSubstr("Pelko closed"), "Who?", "Ship?"));
    EXPECT_EQ(test.lock()->store.skipped.at(0).return_at, later);
}

TEST_F(CodexDesktopQuestions, ABookOfAnEarlierTurnIsSavedAgain) {
    test::TestClock clock;
    send("UserPromptSubmit");
    titles_after();
    write_persist_queue(test);
    test.lock()->store.codex_questions["T"] = {.turn = "an earlier turn", .updated = wall_now()};

    titles_after();
    clock.advance(test.config.persist_debounce);
    EXPECT_TRUE(test::eventually(
        [&] { return test.home.read(test.config.state_file()).contains("an earlier turn"); }));
}

}  // namespace
}  // namespace pelko::codex
