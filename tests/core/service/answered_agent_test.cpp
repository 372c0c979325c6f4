#include <csignal>
#include <filesystem>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/process.h"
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

    /// Its hook asks for permission, as one of the agent's children, and waits for the card.
    Stream ask_permission(const std::string& chat_id) {
        const json::Value ancestor =
            json::Object{{"pid", agent->pid()}, {"comm", program.string()}};
        const json::Value request =
            json::Object{{"v", 1},
                         {"agent", "claude"},
                         {"event", json::Object{{"hook_event_name", "PermissionRequest"},
                                                {"session_id", chat_id},
                                                {"cwd", test.home.path().string()},
                                                {"tool_name", "Bash"},
                                                {"tool_input", json::Object{{"command", "ls"}}}}},
                         {"origin", json::Object{{"ancestors", json::Array{ancestor}}}}};
        Stream hook = connect_and_write(json::to_text(request) + "\n");
        EXPECT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        return hook;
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
    Stream hook = ask_permission("chat");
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

}  // namespace
}  // namespace pelko::test
