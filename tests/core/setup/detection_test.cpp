/*
 * Checks what detection reports about each agent as files, programs, hook entries and accounts
 * appear in a test home. Each test changes the home or the config, runs `detect_agent_statuses`
 * again and compares the hint, the connection or the changes that were sent. With the default list
 * of agents, the results are read by position: Claude at 0, Codex at 1 and Antigravity at 2.
 */
#include "core/setup/detection.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/agents/claude/accounts.h"
#include "core/setup/connect.h"
#include "core/state/changes.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::setup {
namespace {

using namespace testing;

TEST(Detection, FollowsTheAgentsFromAbsentToRunning) {
    test::TestCore test;
    // With no configured Codex program, the tool is looked for in `shell_path`, which here is a
    // folder that does not exist until `bin/codex` is written below.
    test.config.codex_bin.reset();
    test.config.shell_path = test.home / "bin";
    // Detection runs anew at each call, so one lambda can follow the home through its stages.
    const auto hints = [&] {
        const auto detected = detect_agent_statuses(test);
        return std::vector{detected.at(0).hint, detected.at(1).hint};
    };
    EXPECT_THAT(hints(), Each("Not found on this computer"));
    test.home.make_folder(".claude");
    test.home.make_folder(".codex");
    // The same kind of folder gives two different hints: it is enough for Claude, while Codex also
    // needs its command-line tool.
    EXPECT_THAT(hints(), ElementsAre("Installed, nothing running",
                                     "Found, but not its command-line tool, which Pelko needs"));
    // Options are absent rather than empty before the agent is connected, so a caller must test
    // for them before reading the models.
    EXPECT_EQ(detect_agent_statuses(test).at(0).options, std::nullopt);

    test.home.write_script("bin/codex", "");
    test::must(connect_agents(test, std::vector{AgentKind::Claude, AgentKind::Codex}));
    EXPECT_THAT(hints(), Each("Connected. Nothing running right now"));
    EXPECT_THAT(detect_agent_statuses(test).at(0).options.value().models, SizeIs(5));

    // One session file with the status `busy` is enough to replace the connected hint with a
    // count.
    test.home.write(".claude/sessions/1.json", R"({"sessionId":"one","cwd":"/","status":"busy"})");
    EXPECT_EQ(hints()[0], "1 session running now");
}

// As an older Pelko wrote them, the entries name a program that is not there: Settings offers to
// connect, which says why it cannot.
TEST(Detection, EntriesForAHookProgramThatTheSettingsCannotNameAreNoConnection) {
    test::TestCore test;
    test.home.make_folder(".claude");
    // The script really exists, so a missing program cannot be the reason for the refusal; only
    // the byte `\xFF` in its folder's name can.
    test.config.hook_bin = test.home.write_script("p\xFFlko/pelko-hook", "exit 0");
    const auto program = hook_program(test.config);
    // The entries are written with the lower-level functions because `connect_agents` would refuse
    // this path, as the end of the test shows.
    test::must(
        hook_files::connect_claude_hooks(test.config.claude_settings, program, test.home / "b"));
    test::must(codex_files::install_codex_hooks(test.config.codex_home, program, test.home / "b"));
    const auto written = test.home.read(test.config.claude_settings);

    const auto detected = detect_agent_statuses(test);
    EXPECT_FALSE(detected.at(0).connected || detected.at(1).connected);
    EXPECT_THAT(test::error_of(connect_agents(test, std::vector{AgentKind::Claude})),
                HasSubstr("a path that is not all UTF-8"));
    // The refusal must come before any write, so that the earlier entries stay byte for byte as
    // they were.
    EXPECT_EQ(test.home.read(test.config.claude_settings), written);
}

TEST(Detection, FindsTheAntigravityEditorWhereItsPackageOrArchivePutsIt) {
    test::TestCore test;
    // `bin` stays empty until the last step, so the earlier finds can come only from the desktop
    // entries.
    test.config.shell_path = test.home / "bin";
    const auto hint = [&] { return detect_agent_statuses(test).at(2).hint; };
    const auto not_found = "Not found on this computer";
    const auto found = "Found. Open Antigravity once, then connect it here";
    // Both calls that need a second key put it in `lines` with a newline, as with `Hidden=true`,
    // and it lands inside the same group.
    const auto entry = [](std::string_view lines) {
        return fmt::format("[Desktop Entry]\nName=Antigravity\n{}\nType=Application\n", lines);
    };
    EXPECT_EQ(hint(), not_found);

    test.home.write("share/applications/antigravity.desktop",
                    entry("Exec=/usr/share/antigravity/antigravity %F"));
    EXPECT_EQ(hint(), found);
    // The user's own copy of the entry stands for the system's.
    test.home.write(".local/share/applications/antigravity.desktop",
                    entry("Exec=antigravity %F\nHidden=true"));
    // `Hidden=true` makes the user's copy count as a deleted entry. As it has the same file name
    // as the system's, it masks that one too, although the system's file is still there.
    EXPECT_EQ(hint(), not_found);
    // An entry under another file name is found as well, even though its command begins with
    // `env`, an assignment and a quoted path.
    test.home.write(".local/share/applications/editor.desktop",
                    entry(R"(Exec=env LANG=C "/opt/Antigravity/antigravity" --new-window)"));
    EXPECT_EQ(hint(), found);

    // With this entry gone the hidden one rules again, so the last find must come from the program
    // in `bin`.
    test::must(files::remove(test.home / ".local/share/applications/editor.desktop"));
    test.home.write_script("bin/antigravity", "");
    EXPECT_EQ(hint(), found);
}

TEST(Detection, AConfiguredCodexCountsOnceItIsThere) {
    test::TestCore test;
    // The test config already names a Codex program, but a path with no file behind it does not
    // count as found.
    const auto codex = [&] { return detect_agent_statuses(test).at(1); };
    EXPECT_FALSE(codex().found);
    test.home.write_script(*test.config.codex_bin, "");
    EXPECT_TRUE(codex().can_connect);
}

TEST(Detection, TellsTheWindowsOfChangesOnly) {
    test::TestCore test;
    auto changes = test.core().changes->subscribe();
    detect_agent_statuses(test);
    detect_agent_statuses(test);
    test.home.make_folder(".claude");
    detect_agent_statuses(test);
    // Closing lets `receive` return nothing once the waiting changes are read, which ends the loop
    // below. Without it the loop would wait for a further change.
    test.core().changes->close();

    int told = 0;
    while (const auto change = changes.receive())
        told += std::holds_alternative<MachineInfoChanged>(*change);
    // Of three detections only the last differs from the one before it, as `.claude` was made in
    // between.
    EXPECT_EQ(told, 1);
}

TEST(Detection, AHostNeedsTheProgramAndOneAccountThatIsSignedIn) {
    test::TestCore test;
    test.config.agents = {AgentKind::Claude};
    test.home.write(".claude.json", "{}");
    test.home.write(".pelko/claude-accounts.json", R"([{"id":"a","name":"A"}])");
    // The file exists but may not be run, and that is reported just like a missing tool.
    test.home.write("bin/claude", "not executable");
    EXPECT_THAT(detect_agent_statuses(test),
                ElementsAre(Field(
                    &DetectedAgent::hint,
                    "The configured tool is missing. Run 'pelko --host-cli setup' on the host.")));

    test::must(files::set_permissions(test.home / "bin/claude", 0755));
    // The program can now run, but account `a` has no recorded sign-in, so the host is still not
    // connected. Recording `Yes` for that one account completes it.
    EXPECT_FALSE(detect_agent_statuses(test).at(0).connected);
    claude::record_sign_in_state(test, "a", claude::SignInState::Yes, 1);
    EXPECT_TRUE(detect_agent_statuses(test).at(0).connected);
}

}  // namespace
}  // namespace pelko::setup
