/*
 * Checks how connecting and disconnecting agents deal with failure: which agents are still
 * handled, what the error says and what remains on disk. The tests set paths in a `TestCore`
 * config, write Claude's settings into its home, call the functions and read the files back. None
 * of them creates the hook program it names, so what counts is the text of the path.
 */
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
    // Codex stands first and twice, yet its hooks must survive the failed disconnect below. So
    // Claude's failure has to come before Codex is touched, whatever the order of the list.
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
    // The trailing newline shows that the file was written anew: the `{}` put there above had
    // none.
    EXPECT_EQ(test.home.read(config.claude_settings), "{}\n");
    EXPECT_FALSE(codex_files::codex_hooks_connected(config.codex_home));
}

// The agents' settings are JSON or TOML, and so UTF-8: such a path would be written altered.
TEST(Connect, RefusesAPathThatTheAgentsSettingsCannotHold) {
    const AgentKind all[] = {AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity};
    test::TestCore test;
    test.home.write(test.config.claude_settings, "{}");
    // `\xE9` is a lone byte that is not valid UTF-8. The letter after such an escape must not be a
    // hex digit, or it would become part of the escape.
    test.config.hook_bin = "/opt/p\xE9lko/pelko-hook";

    const auto error = test::error_of(connect_agents(test, all));
    // `{0}` repeats one text three times, a line for each agent, and U+FFFD takes the place of the
    // bad byte.
    EXPECT_EQ(error,
              fmt::format("{0}\n{0}\n{0}",
                          "Pelko's hook program lies at /opt/p\uFFFDlko/pelko-hook, a path that is "
                          "not all UTF-8, which the agents' settings cannot hold. Move it to a "
                          "folder whose name is UTF-8, then connect again."));
    EXPECT_EQ(test.home.read(test.config.claude_settings), "{}");
    EXPECT_FALSE(codex_files::codex_hooks_connected(test.config.codex_home));
}

TEST(Connect, NamesTheFolderThatTheHookCouldNotBeToldOf) {
    const hook_files::HookProgram cases[] = {
        {"/opt/pelko-hook", std::nullopt},
        {"/opt/pelko-hook", "/srv/d\xFFta"},
    };
    EXPECT_TRUE(hook_files::check_hook_program(cases[0]));
    EXPECT_THAT(test::error_of(hook_files::check_hook_program(cases[1])),
                HasSubstr("Pelko's data folder lies at /srv/d\uFFFDta, a path that is not"));
}

}  // namespace
}  // namespace pelko::setup
