#include <csignal>
#include <filesystem>

#include "base/process.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/store/sessions.h"
#include "tests/core/service/socket_fixture.h"

namespace pelko::test {
namespace {

using testing::HasSubstr;

/// A program named as Claude Code is, which runs until it is ended, in the place of the agent.
class AnsweredAgent : public SocketFixture {
protected:
    AnsweredAgent() {
        test.config.undo_window = 0s;
        test.start();
        std::filesystem::copy_file("/bin/sleep", program);
        agent.emplace(must(Child::spawn({.program = program, .arguments = {"1000"}})));
    }

    /// What a hook of the agent tells of the processes above it.
    json::Value origin() const {
        return json::Object{{"ancestors", json::Array{json::Object{{"pid", agent->pid()},
                                                                   {"comm", program.string()}}}}};
    }

    SessionState state_of(std::string_view chat_id) {
        return test.lock()->store.sessions.find(chat_id)->session.state;
    }

    bool is_followed() {
        return test.lock()->sessions->answered_agents.contains(
            static_cast<std::uint32_t>(agent->pid()));
    }

    const Path program = test.home / "claude";
    std::optional<Child> agent;
};

// Killed while at work on what it was allowed, the agent says nothing more.
TEST_F(AnsweredAgent, AChatWhoseAgentEndsAfterItsAnswerStopsWorking) {
    Stream hook = ask_permission("chat", "Bash", json::Object{{"command", "ls"}}, origin());
    hold({card_of("chat")->id, "primary"});
    EXPECT_THAT(hook.read_line().value(),
                testing::Optional(HasSubstr(R"(\"behavior\":\"allow\")")));
    hook.close();
    ASSERT_TRUE(eventually([&] { return is_followed(); }));
    EXPECT_EQ(state_of("chat"), SessionState::Working) << "while the agent lives, it works on";

    agent->send_signal(SIGKILL);
    agent->wait();
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    EXPECT_FALSE(is_followed());
}

// Woken with a reply to ask for, the agent ends before it asks.
TEST_F(AnsweredAgent, AReplyThatTheEndedAgentWasToAskForComesBack) {
    Stream hook = hold_stop_hook("chat", origin());
    must(sessions::send_card_reply_by_hooks(test.lock(), "chat", "Now ship it", wall_now()));
    EXPECT_THAT(hook.read_line().value(), testing::Optional(HasSubstr("\"exitCode\":2")));
    hook.close();
    ASSERT_TRUE(eventually([&] { return is_followed(); }));
    EXPECT_FALSE(card_of("chat")) << "the agent may still ask for it";

    agent->send_signal(SIGKILL);
    agent->wait();
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
    EXPECT_EQ(card_of("chat")->body,
              "The session ended before it picked up your reply. What you wrote: “Now ship it”");
    EXPECT_EQ(state_of("chat"), SessionState::Finished) << "as its notice asks for the user";
}

}  // namespace
}  // namespace pelko::test
