/*
 * Checks that hook entries, the Antigravity plugin and the login item are brought up to date when
 * they no longer match this installation, and that nothing is added where the user had none. A
 * test installs an older or foreign state with the lower-level functions, runs the refresh and
 * looks at both the files and `hooks_updated`. A second run, or one with nothing out of date, must
 * leave that list empty.
 */
#include "core/setup/refresh.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/setup/connect.h"
#include "core/setup/state.h"
#include "core/state/changes.h"
#include "core/state/snapshot.h"
#include "platform/login_item.h"
#include "platform/running_program.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::setup {
namespace {

using test::must;
using testing::ElementsAre;
using testing::IsEmpty;

// Runs one refresh and returns a copy of the list, taken under the lock. The list speaks for the
// latest run alone: names from an earlier run do not remain in it.
std::vector<std::string> refreshed(test::TestCore& test) {
    refresh_agent_hooks(test);
    return test.lock()->setup->hooks_updated;
}

// Takes what the config names now and swaps only the path, so that the path is the sole difference
// the refresh can find.
hook_files::HookProgram moved_from(const CoreConfig& config, Path old_path) {
    auto program = hook_program(config);
    program.path = std::move(old_path);
    return program;
}

TEST(Refresh, HookEntriesFollowAMovedHookProgramOnce) {
    test::TestCore test;
    const auto& config = test.config;
    test.config.hook_bin = "/opt/new/pelko-hook";
    const auto old = moved_from(config, "/opt/old/pelko-hook");
    const auto backups = config.data_home / "backups";
    must(hook_files::connect_claude_hooks(config.claude_settings, old, backups));
    must(codex_files::install_codex_hooks(config.codex_home, old, backups));
    // Subscribing after the old entries are installed makes the first change received below the
    // one that the refresh sent.
    auto changes = subscribe_core_changes(test);

    EXPECT_THAT(refreshed(test), ElementsAre("Claude Code", "Codex"));
    EXPECT_TRUE(hook_files::agent_hooks_present(config.claude_settings, hook_program(config)));
    EXPECT_TRUE(codex_files::codex_hooks_current(config.codex_home, hook_program(config)));
    EXPECT_FALSE(files::entries(backups / "claude").empty());
    EXPECT_TRUE(std::holds_alternative<MachineInfoChanged>(changes.receive().value()));

    // The entries now match the config, so a second run has nothing to rewrite and reports no
    // agent.
    EXPECT_THAT(refreshed(test), IsEmpty());
}

TEST(Refresh, HookEntriesDoNotFollowToAPlaceThatTheSettingsCannotName) {
    test::TestCore test;
    const auto& config = test.config;
    test.config.hook_bin = "/opt/n\xFFw/pelko-hook";
    const auto old = moved_from(config, "/opt/old/pelko-hook");
    must(hook_files::connect_claude_hooks(config.claude_settings, old, config.data_home / "b"));

    EXPECT_THAT(refreshed(test), IsEmpty());
    // The old entries stay in place, since the new path has a byte that is not UTF-8 and cannot be
    // written into the settings.
    EXPECT_TRUE(hook_files::agent_hooks_present(config.claude_settings, old));
}

TEST(Refresh, WhatTheUserNeverConnectedStaysAsItIs) {
    test::TestCore test;
    const auto& config = test.config;
    // A hook of the user's own, with the command `x`, must not be taken for an entry of Pelko's
    // that is out of date.
    const auto theirs = R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}})";
    test.home.write(config.claude_settings, theirs);
    // `hooks.json` is a folder here, so it cannot be read as a file, and Gemini's `config` has no
    // plugin in it. The refresh has to pass over both.
    test.home.make_folder(config.codex_home / "hooks.json");
    test.home.make_folder(config.gemini_home / "config");

    EXPECT_THAT(refreshed(test), IsEmpty());
    EXPECT_EQ(test.home.read(config.claude_settings), theirs);
    // A backup is made when entries are rewritten, so the missing folder is a second sign that
    // nothing was.
    EXPECT_FALSE(files::exists(config.data_home / "backups"));
}

TEST(Refresh, CodexEntriesAreComparedByWhatTheirJsonSays) {
    test::TestCore test;
    const auto& config = test.config;
    // Quotes and a backslash must be escaped in JSON, so the text in the file differs from the
    // plain path. A comparison of raw text would report Codex as outdated at each refresh.
    test.config.hook_bin = test.home / R"(my "apps"\pelko-hook)";
    const auto backups = config.data_home / "backups";
    must(codex_files::install_codex_hooks(config.codex_home, hook_program(config), backups));
    EXPECT_THAT(refreshed(test), IsEmpty());

    // The program stays the same and only the data folder differs, which is enough to make the
    // entries out of date.
    auto elsewhere = hook_program(config);
    elsewhere.data_folder = "/other/data";
    must(codex_files::install_codex_hooks(config.codex_home, elsewhere, backups));
    EXPECT_THAT(refreshed(test), ElementsAre("Codex"));
    EXPECT_TRUE(codex_files::codex_hooks_current(config.codex_home, hook_program(config)));
}

TEST(Refresh, TheAntigravityPluginIsRewrittenWhenItsSidecarDiffersInMoreThanItsStamp) {
    for (const bool cli_only : {false, true}) {
        test::TestCore test;
        const auto& config = test.config;
        test.config.agy_cli_only = cli_only;
        test.home.make_folder(config.gemini_home / "config");
        auto options = antigravity_files::plugin_options(hook_program(config));
        // A stamp unlike the one in the default options must not count as a difference, or the
        // plugin would be rewritten for no reason.
        options.restart_stamp = "restarted";
        must(antigravity_files::connect_antigravity(config.gemini_home, config.data_home, options));
        EXPECT_THAT(refreshed(test), IsEmpty());

        const auto sidecar = antigravity_files::antigravity_plugin_folder(config.gemini_home) /
                             antigravity_files::sidecar_file;
        // A sidecar holding just `{` differs in more than its stamp. It is repaired in the usual
        // mode, but with `agy_cli_only` the sidecar is left out of the comparison and the broken
        // text stays.
        test.home.write(sidecar, "{");
        EXPECT_EQ(refreshed(test),
                  cli_only ? std::vector<std::string>() : std::vector<std::string>{"Antigravity"});
        EXPECT_EQ(test.home.read(sidecar) == "{", cli_only);
    }
}

TEST(Refresh, TheLoginItemIsRewrittenForThisProgramOnlyWhenThereIsOne) {
    test::TestCore test;
    const auto& folder = test.config.login_dir;
    // With no login item there, the refresh must not create one: that would turn on a start at
    // login which the user never chose.
    refresh_login_item(test.config);
    EXPECT_FALSE(files::is_file(platform::login_item_file(folder)));

    must(platform::set_login_item(folder, "/elsewhere/pelko", true));
    refresh_login_item(test.config);
    // `/elsewhere/pelko` must give way to the program that is running, which is this test's own
    // executable.
    EXPECT_EQ(test.home.read(platform::login_item_file(folder)),
              platform::login_item_text(must(platform::running_program())));
}

}  // namespace
}  // namespace pelko::setup
