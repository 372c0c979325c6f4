/*
 * Appends records to one rollout file and checks which questions the reader holds open after each
 * step. The reader goes on from where it stopped, so the order of the steps matters: each one
 * builds on the questions left by the one before.
 */
#include "core/agent_files/codex/question_reader.h"

#include "tests/core/agent_files/codex/fixtures.h"
#include "tests/support/test_clock.h"

namespace pelko::codex_files {
namespace {

class QuestionReader : public testing::Test {
protected:
    std::vector<std::string> open_after(const std::string& appended) {
        EXPECT_TRUE(reader.catch_up(scratch.append("r.jsonl", appended), "thread"));
        std::vector<std::string> titles;
        for (const auto& question : reader.open_questions()) titles.push_back(question.title);
        return titles;
    }

    test::Scratch scratch;
    DesktopQuestionReader reader;
    const std::string start = meta("thread", "Codex Desktop") + turn_event("task_started");
    const std::string form =
        asked("k", R"([{"title":"Ship?","options":["Yes"]},{"title":"When?"}])");
};

TEST_F(QuestionReader, FollowsQuestionsFromTheirAcceptanceToTheirEnd) {
    // A call whose output says it was not accepted opens no question.
    const auto refused =
        call("request_user_input_async", "r", R"({"questions":[{"title":"No"}]})") +
        call_output("r", R"({"accepted":false})");
    // Two MiB of other text come first, and the question's record lacks its last nine bytes, so it
    // does not count yet.
    EXPECT_THAT(open_after(start + refused + agent(std::string(2 << 20, 'x')) +
                           form.substr(0, form.size() - 9)),
                IsEmpty());
    EXPECT_THAT(open_after(form.substr(form.size() - 9)), ElementsAre("Ship?", "When?"));
    EXPECT_THAT(open_after(user(answer("k", 0, "Ship?", "Yes"))), ElementsAre("When?"));
    // The end of another turn closes nothing; the start of a new one does.
    EXPECT_THAT(open_after(turn_event("task_complete", "another")), ElementsAre("When?"));
    EXPECT_THAT(open_after(turn_event("task_started", "t2")), IsEmpty());
    EXPECT_EQ(reader.turn(), "t2");
}

TEST_F(QuestionReader, IgnoresThreadsThatAreNotTheDesktopsAndAbandonedOnes) {
    EXPECT_THAT(open_after(meta("thread", "codex_exec") + turn_event("task_started") + form),
                IsEmpty());

    // The file is rewritten as another thread's, so the reader starts fresh too.
    reader = {};
    scratch.write("r.jsonl", start + form);
    test::TestClock clock;
    // Half an hour and more without a write makes the thread count as abandoned.
    clock.advance(31min);
    EXPECT_THAT(open_after(""), IsEmpty());
}

}  // namespace
}  // namespace pelko::codex_files
