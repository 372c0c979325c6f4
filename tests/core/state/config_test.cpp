/*
 * Feeds made-up environments to core_config_from_env and checks the paths, times and switches that
 * come out, and the messages for the folders it refuses. Most tests go through config_with, which
 * supplies a home; those that expect a refusal call the parser directly. The last test covers how
 * a path under the home is shortened for display.
 */
#include "core/state/config.h"

#include <gmock/gmock.h>
#include <pwd.h>
#include <unistd.h>

#include "core/state/display_paths.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Adds the home that the callers leave out. The result must be a success, so a refusal is tested
// with error_of instead.
CoreConfig config_with(Environment variables) {
    variables.emplace("HOME", "/home/a");
    return must(core_config_from_env(variables));
}

TEST(Config, EverythingLivesInTheHomeFolder) {
    // An empty PELKO_HOME counts as unset, so the data folder falls back to .pelko in the home.
    const auto config = config_with({{"PELKO_HOME", ""}});
    EXPECT_EQ(config.socket_path(), "/home/a/.pelko/pelko.sock");
    EXPECT_EQ(config.claude_settings, "/home/a/.claude/settings.json");
    EXPECT_EQ(config.claude_json, "/home/a/.claude.json");
    EXPECT_EQ(config.login_dir, "/home/a/.config/autostart");
    EXPECT_EQ(config_with({{"XDG_CONFIG_HOME", "/home/a/conf"}}).login_dir,
              "/home/a/conf/autostart");
    // A relative XDG_CONFIG_HOME is passed over, and so is a full one once PELKO_USER_HOME names
    // another home. Those two homes differ, so just the folder's name is compared.
    for (const auto& ignored :
         {Environment{{"XDG_CONFIG_HOME", "conf"}},
          Environment{{"XDG_CONFIG_HOME", "/conf"}, {"PELKO_USER_HOME", "/u"}}}) {
        EXPECT_EQ(config_with(ignored).login_dir.parent_path().filename(), ".config");
    }
    EXPECT_EQ(config.hook_bin.filename(), "pelko-hook");
    EXPECT_TRUE(config.hook_bin.is_absolute());
    EXPECT_EQ(config.claude_bin_candidates.size(), 3);

    // Paths are bytes: the agents find their files in that home, whatever its name.
    const auto unreadable_name = must(core_config_from_env({{"HOME", "/home/\xff"}}));
    EXPECT_EQ(unreadable_name.data_home, "/home/\xff/.pelko");
    EXPECT_EQ(unreadable_name.claude_settings, "/home/\xff/.claude/settings.json");
    EXPECT_EQ(unreadable_name.codex_home, "/home/\xff/.codex");
    EXPECT_EQ(unreadable_name.claude_bin_candidates.at(0), "/home/\xff/.local/bin/claude");
}

// Never the root folder, nor the one that Pelko or an agent was started in.
TEST(Config, TheHomeIsTheUserDatabasesWhereHomeIsUnsetAndAnEmptyOrRelativeOneIsRefused) {
    // Looked up by effective user, as the expected folder depends on who runs the tests.
    const Path listed = getpwuid(geteuid())->pw_dir;
    const auto homeless = must(core_config_from_env({}));
    EXPECT_EQ(homeless.user_home, listed);
    EXPECT_EQ(homeless.data_home, listed / ".pelko");
    EXPECT_EQ(homeless.claude_bin_candidates.at(0), listed / ".local/bin/claude");

    // Set but empty is not the same as unset: it is refused and does not fall back to the user
    // database.
    EXPECT_EQ(error_of(core_config_from_env({{"HOME", ""}})),
              "HOME is set but empty. Set HOME to your home folder and start Pelko again.");
    // A full PELKO_HOME does not make up for a relative HOME, and the message quotes the value as
    // it was given, "./a/.." included.
    for (const char* relative : {"home/a", ".", "./a/.."}) {
        EXPECT_EQ(error_of(core_config_from_env({{"HOME", relative}, {"PELKO_HOME", "/data"}})),
                  fmt::format("HOME is set to {}, which is not a full path from the root folder. "
                              "Set HOME to your home folder and start Pelko again.",
                              relative));
    }
}

// Else the data folder would be wherever Pelko was started, and its hooks' in each agent's project.
TEST(Config, ARelativeDataFolderIsRefused) {
    for (const char* relative : {"pelko", ".", "./data/.."}) {
        EXPECT_EQ(error_of(core_config_from_env({{"HOME", "/home/a"}, {"PELKO_HOME", relative}})),
                  fmt::format("PELKO_HOME is set to {}, which is not a full path from the root "
                              "folder. Set PELKO_HOME to the full path of Pelko's data folder and "
                              "start Pelko again.",
                              relative));
    }
}

TEST(Config, ASeparateHomeKeepsAwayFromTheUsersOwnFiles) {
    // With a data folder of its own, the login entry moves into it and no claude program is looked
    // for in the usual places.
    const auto config = config_with({{"PELKO_HOME", "/data"}, {"PELKO_CLAUDE_HOME", "/c"}});
    EXPECT_EQ(config.login_dir, "/data/login");
    EXPECT_EQ(config.claude_json, "/c/claude.json");
    EXPECT_THAT(config.claude_bin_candidates, IsEmpty());
    // A folder named .claude has its .claude.json beside it, also when a slash ends the path;
    // another folder, such as /c above, holds a claude.json inside.
    EXPECT_EQ(config_with({{"PELKO_CLAUDE_HOME", "/x/.claude/"}}).claude_json, "/x/.claude.json");
    EXPECT_EQ(config_with({{"PELKO_USER_HOME", "/u"}}).codex_home, "/u/.codex");
}

TEST(Config, LifetimesFallBackOrAreCapped) {
    constexpr std::chrono::seconds longest = std::chrono::years{100};
    // Each row gives the text, then the card lifetime and the codex hold expected of it; 1h and
    // 90s are the fallbacks. The card lifetime takes "-5" as it is, while the hold falls back.
    // 18446744073709551615 is 2^64-1: the card lifetime cannot read it and falls back, while the
    // hold reads it and is capped at 100 years.
    const std::tuple<const char*, std::chrono::seconds, std::chrono::seconds> cases[] = {
        {"+30", 30s, 30s},
        {"-5", -5s, 90s},
        {"", 1h, 90s},
        {" 5", 1h, 90s},
        {"9223372036854775807", longest, longest},
        {"18446744073709551615", 1h, longest},
    };
    for (const auto& [value, card_ttl, codex_hold] : cases) {
        const auto config =
            config_with({{"PELKO_CARD_TTL_SECS", value}, {"PELKO_CODEX_HOLD_SECS", value}});
        EXPECT_EQ(config.card_ttl, card_ttl) << value;
        EXPECT_EQ(config.codex_hold, codex_hold) << value;
    }
}

TEST(Config, SwitchesAndTextsAreTakenExactly) {
    // Just "0" switches off, so "00" leaves the helper on, and "true" does not switch on the last
    // one.
    const auto config = config_with({{"PELKO_HELPER", "00"},
                                     {"PELKO_CODEX_FRONTMOST", "0"},
                                     {"PELKO_AGY_CLI_ONLY", "true"},
                                     {"PELKO_PERMISSION_MODE", ""},
                                     {"PELKO_SHELL_PATH", ""},
                                     {"PELKO_MODEL", "\xff"},
                                     {"PELKO_CODEX_ARGS", R"( ["-c", "a b"] )"}});
    EXPECT_TRUE(config.helper);
    EXPECT_FALSE(config.codex_frontmost);
    EXPECT_FALSE(config.agy_cli_only);
    EXPECT_EQ(config.permission_mode, "");
    EXPECT_EQ(config.shell_path, "") << "an empty search path is still set";
    // The byte 0xff is no valid UTF-8, so the model counts as unset.
    EXPECT_EQ(config.model, std::nullopt);
    EXPECT_THAT(config.codex_args, ElementsAre("-c", "a b"));
    // Arguments have to be a JSON list; other text gives none.
    EXPECT_THAT(config_with({{"PELKO_CODEX_ARGS", "-c a"}}).codex_args, IsEmpty());
}

TEST(DisplayPaths, TheTildeStandsForTheWholeHomeFolderOnly) {
    EXPECT_EQ(tilde_path("/home/ann/.codex", "/home/ann/"), "~/.codex");
    EXPECT_EQ(tilde_path("/home/ann", "/home/ann"), "~");
    // The home has to end at a folder boundary: "/home/ann" also begins "/home/anna" but is not
    // its parent.
    EXPECT_EQ(tilde_path("/home/anna/x", "/home/ann"), "/home/anna/x");
    EXPECT_EQ(tilde_path("/home/ann/x", ""), "/home/ann/x");
}

}  // namespace
}  // namespace pelko::test
