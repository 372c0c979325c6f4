/*
 * Drives a hooked chat with made-up process origins and checks when its session counts as a helper
 * run. A test sets chat.origin, sends hook events or requests, and then reads the reply, the
 * stored record or the session state, so the order of assignments and sends is part of the test.
 */
#include "core/sessions/helper_runs.h"

#include <gtest/gtest.h>

#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"

namespace pelko::sessions {
namespace {

const HookOrigin under_codex{.ancestors = {{7, "claude"}, {8, "codex"}}, .claude_print = true};
const HookOrigin at_a_terminal{.ancestors = {{7, "claude"}}, .env = {.claude_attended = true}};

class HelperRunsTest : public testing::Test {
protected:
    test::TestCore test;
    test::HookedChat chat{test.core(), test.home.path()};
};

TEST_F(HelperRunsTest, AHelperRunBothersTheUserWithNothing) {
    // Asked before the origin is set: the later Read must also release this waiting request.
    auto earlier = chat.request("Bash", json::Object());
    chat.origin = under_codex;

    EXPECT_TRUE(chat.request("Read", json::Object()).got_plain_reply());
    EXPECT_TRUE(earlier.got_plain_reply());
    EXPECT_EQ(chat.record().session.started_by, AgentKind::Codex);
    EXPECT_EQ(chat.state(), SessionState::Working);

    EXPECT_TRUE(chat.end_turn("Here is the report.").got_plain_reply());
    EXPECT_TRUE(chat.cards().empty());
    EXPECT_EQ(chat.state(), SessionState::Idle);
}

TEST_F(HelperRunsTest, APersonTakesItOverForGood) {
    // The third origin repeats the first, so started_by would return if the person's event counted
    // only for the moment.
    for (const auto& origin : {under_codex, at_a_terminal, under_codex}) {
        chat.origin = origin;
        chat.send("PreToolUse");
    }
    EXPECT_EQ(chat.record().session.started_by, std::nullopt);
    EXPECT_TRUE(chat.request("Bash", json::Object()).is_held());
}

TEST_F(HelperRunsTest, APinnedChatAndASubAgentsEventChangeNothing) {
    chat.origin = under_codex;
    chat.send("PreToolUse", {{"agent_id", "sub"}});
    test.lock()->store.pins.insert(chat.id);
    chat.send("PreToolUse");
    EXPECT_FALSE(is_helper_run(test.lock()->store, chat.id));
}

}  // namespace
}  // namespace pelko::sessions
