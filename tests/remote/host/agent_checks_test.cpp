/*
 * Compares the text lines that report on the host's agents, hooks, programs and folders with the
 * exact wording expected. Tests build a config over a scratch home, write small scripts or
 * settings files there, and hand the config to the function under test. Because the lines are
 * matched whole and in order, a change of wording, spacing or order fails here. The PATH is passed
 * in as an argument, so the lookups do not depend on the machine that runs the tests.
 */
#include "remote/host/agent_checks.h"

#include <gmock/gmock.h>

#include "core/agent_files/hooks/claude_hooks.h"
#include "core/setup/connect.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::host {
namespace {

using testing::Contains;
using testing::ElementsAre;

// Follows an agent's label and two spaces, so the tests compare the whole line and not just its
// ending.
constexpr std::string_view incomplete = "incomplete. Check the agent's settings and restart Pelko.";

TEST(AgentHookLines, SayIncompleteWithoutTheHookProgram) {
    test::TestCore test;
    // Nothing is written at this path, so the hook program does not exist, whatever the settings
    // say.
    test.config.hook_bin = test.home / "gone";
    EXPECT_THAT(agent_hook_lines(test.config),
                ElementsAre(fmt::format("Claude Code hooks  {}", incomplete),
                            fmt::format("Codex hooks  {}", incomplete),
                            fmt::format("Antigravity hooks  {}", incomplete)));
    // One line is given per agent in the config: naming Codex alone takes the three lines down to
    // one.
    test.config.agents = std::vector{AgentKind::Codex};
    EXPECT_THAT(agent_hook_lines(test.config),
                ElementsAre(fmt::format("Codex hooks  {}", incomplete)));
}

TEST(AgentHookLines, SayConnectedOnceTheHooksAreInstalled) {
    test::TestCore test;
    test.config.hook_bin = test.home.write_script("pelko-hook", "exit 0");
    test.config.agents = std::vector{AgentKind::Claude};
    // The program exists now, but no settings name it yet. Its presence alone must not count as
    // connected.
    EXPECT_THAT(agent_hook_lines(test.config),
                ElementsAre(fmt::format("Claude Code hooks  {}", incomplete)));
    ASSERT_TRUE(setup::connect_agents(test, std::vector{AgentKind::Claude}));
    EXPECT_THAT(agent_hook_lines(test.core().config), ElementsAre("Claude Code hooks  connected"));
}

// As an older Pelko wrote them, the entries name a program that is not there.
TEST(AgentHookLines, SayIncompleteForAHookProgramThatTheSettingsCannotName) {
    test::TestCore test;
    // The byte FF never occurs in UTF-8, so JSON text cannot carry this path unchanged. The escape
    // ends at the l, since that is no hex digit; a letter from a to f there would be read as part
    // of it.
    test.config.hook_bin = test.home.write_script("p\xFFlko/pelko-hook", "exit 0");
    test.config.agents = std::vector{AgentKind::Claude};
    test.home.write(test.config.claude_settings, "{}");
    const auto program = setup::hook_program(test.config);
    // Writes the entries directly, since connect_agents refuses this path, as the last check
    // shows.
    ASSERT_TRUE(hook_files::connect_claude_hooks(test.config.claude_settings, program,
                                                 test.home / "backups"));

    EXPECT_THAT(agent_hook_lines(test.config),
                ElementsAre(fmt::format("Claude Code hooks  {}", incomplete)));
    EXPECT_FALSE(setup::connect_agents(test, std::vector{AgentKind::Claude}));
}

TEST(HooksJsonHasCommand, LooksForTheExactCommandAndFailsOnABrokenFile) {
    test::TestCore test;
    test.home.write(".codex/hooks.json",
                    R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"run me"}]}]}})");
    test.config.codex_home = test.home / ".codex";
    EXPECT_EQ(hooks_json_has_command(test.config, AgentKind::Codex, "run me"), true);
    // The stored command is "run me", so a search for a prefix or a substring would wrongly find
    // "run".
    EXPECT_EQ(hooks_json_has_command(test.config, AgentKind::Codex, "run"), false);
    test.home.write(".codex/hooks.json", "{");
    // This asks for a failed result, whereas the check for "run" above wants a successful one that
    // holds false. A file that cannot be parsed must not pass for one without the command.
    EXPECT_FALSE(hooks_json_has_command(test.config, AgentKind::Codex, "run me"));
}

TEST(ProgramOverrideLines, TellWhetherThePathLeadsElsewhere) {
    const test::Scratch folders;
    const Path first = folders.write_script("first/claude", "");
    const Path second = folders.write_script("second/claude", "");
    CoreConfig config;
    config.agents = std::vector{AgentKind::Claude, AgentKind::Codex};
    // The first folder comes first, so a lookup of claude on this PATH finds the copy in first.
    const auto path = fmt::format("{}:{}", first.parent_path(), second.parent_path());

    config.claude_bin = first;
    EXPECT_THAT(program_override_lines(config, path),
                ElementsAre(fmt::format("claude  {}", first)));
    config.claude_bin = second;
    // This copy is on the PATH too, but behind the one in first, so it still counts as an
    // override.
    EXPECT_THAT(program_override_lines(config, path),
                ElementsAre(fmt::format("claude  {} (overrides the host PATH)", second)));
    // The doubled slash names the same file by another spelling. It must not count as an override,
    // and the line repeats the path as it was configured.
    config.claude_bin = Path(fmt::format("{}//claude", first.parent_path()));
    EXPECT_THAT(program_override_lines(config, path),
                ElementsAre(fmt::format("claude  {}", *config.claude_bin)));
    // A program that the PATH does not lead to, and an agent that is not served, are told too or
    // left out.
    config.codex_bin = folders / "nowhere/codex";
    // Antigravity is not among the agents set above, so this program gets no line.
    config.agy_bin = folders / "nowhere/agy";
    // The two leading colons put empty entries at the front of the PATH, which must not disturb
    // the lookup.
    EXPECT_THAT(program_override_lines(config, "::" + path),
                ElementsAre(testing::_,
                            fmt::format("codex  {} (overrides the host PATH)", *config.codex_bin)));
}

TEST(ReadinessCheck, NamesWhatIsMissing) {
    const test::Scratch home;
    CoreConfig config;
    config.data_home = home.make_folder(".pelko");
    // Apart from the data folder and the agy script, the paths in this config name nothing that
    // exists, which gives the two "is missing" lines.
    config.hook_bin = home / "gone/pelko-hook";
    config.agents = std::vector{AgentKind::Codex, AgentKind::Antigravity};
    // Antigravity is found through this setting although the PATH passed in is empty; Codex has no
    // such setting and is reported as not found.
    config.agy_bin = home.write_script("bin/agy", "");
    config.project = home / "project";
    EXPECT_THAT(
        readiness_check(config, "", ""),
        ElementsAre(fmt::format("Data folder  {}", config.data_home),
                    "Relay  none is set, so phones cannot reach this host",
                    fmt::format("Hook program  {} is missing", config.hook_bin),
                    "Codex  not found on the PATH", fmt::format("Antigravity  {}", *config.agy_bin),
                    fmt::format("Project folder  {} is missing", *config.project)));
}

TEST(ReadinessCheck, NamesTheNewestCopyOnThePathAsSetUpDoes) {
    const test::Scratch home;
    CoreConfig config;
    config.data_home = home.make_folder(".pelko");
    config.agents = std::vector{AgentKind::Codex};
    // The scripts print their versions, 0.46.0 and 0.50.1. The older one stands first on the PATH,
    // so taking the first match would name the wrong copy.
    home.write_script("older/codex", "echo codex-cli 0.46.0");
    const Path newer = home.write_script("newer/codex", "echo codex-cli 0.50.1");
    const auto path = fmt::format("{0}/older:{0}/newer", home.path());
    EXPECT_THAT(readiness_check(config, path, ""), Contains(fmt::format("Codex  {}", newer)));
}

}  // namespace
}  // namespace pelko::host
