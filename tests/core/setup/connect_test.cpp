#include "core/setup/connect.h"

#include <gmock/gmock.h>

#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::setup {
namespace {

using testing::HasSubstr;

TEST(Connect, ConnectingTriesEveryAgentAndDisconnectingStopsAtAFailure) {
    const AgentKind both[] = {AgentKind::Codex, AgentKind::Claude, AgentKind::Codex};
    test::TestCore test;
    test.config.hook_bin = "/opt/pelko-hook";
    const auto& config = test.config;
    test.home.write(config.claude_settings, "{");

    EXPECT_THAT(test::error_of(connect_agents(test, both)), HasSubstr("is not valid JSON"));
    EXPECT_THAT(test::error_of(disconnect_agents(test, both)), HasSubstr("is not valid JSON"));
    EXPECT_TRUE(codex_files::codex_hooks_connected(config.codex_home));

    test.home.write(config.claude_settings, "{}");
    test::must(connect_agents(test, both));
    EXPECT_TRUE(hook_files::agent_hooks_present(config.claude_settings,
                                                {config.hook_bin, config.data_home}));
    test::must(disconnect_agents(test, both));
    EXPECT_EQ(test.home.read(config.claude_settings), "{}\n");
    EXPECT_FALSE(codex_files::codex_hooks_connected(config.codex_home));
}

}  // namespace
}  // namespace pelko::setup
