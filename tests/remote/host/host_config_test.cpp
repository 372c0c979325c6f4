/*
 * Checks the host's stored configuration from JSON text to its effect on CoreConfig, and its way
 * to disk and back. A field left out stays unset, so applying it leaves the core's own value in
 * place. Reading fails when the file is missing, is not valid, or lies where other users could
 * change it.
 */
#include "remote/host/host_config.h"

#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::host {
namespace {

using testing::HasSubstr;

TEST(HostConfig, GivesTheCoreItsAgentsProgramsAndFolder) {
    // Programs are given for both agents but only Codex is listed, so that the checks below can
    // tell a program that is taken over from one that is passed by.
    const auto host = test::must(json::from_text<HostConfig>(
        R"({"agents":["codex"],"project":"/srv/app","watch":false,
            "programs":{"claude":"/opt/claude","codex":"/opt/codex"}})"));
    CoreConfig config;
    config.claude_bin = "/usr/bin/claude";
    apply_host_config(config, host);
    EXPECT_EQ(config.agents, std::vector{AgentKind::Codex});
    EXPECT_EQ(config.project, Path("/srv/app"));
    EXPECT_FALSE(config.watch);
    EXPECT_TRUE(config.agy_cli_only);
    EXPECT_EQ(config.codex_bin, Path("/opt/codex"));
    // Claude Code is not served, so its program stays as it was.
    EXPECT_EQ(config.claude_bin, Path("/usr/bin/claude"));
}

TEST(HostConfig, LeavesOutWhatItDoesNotSay) {
    CoreConfig config;
    apply_host_config(config, {});
    // No list at all stays distinct from an empty list, which would mean that no agent was chosen.
    EXPECT_EQ(config.agents, std::nullopt);
    EXPECT_TRUE(config.watch);
    EXPECT_EQ(json::to_text(HostConfig{}), "{}");
}

TEST(HostConfig, IsReadBackAsWrittenAndToldApart) {
    const test::Scratch data;
    // `project` and one program path are set or left out unevenly, so the comparison also shows
    // that unset fields come back unset.
    const HostConfig written{.agents = std::vector{AgentKind::Claude, AgentKind::Antigravity},
                             .watch = true,
                             .programs = HostPrograms{.antigravity = "/opt/agy"}};
    ASSERT_TRUE(write_host_config(data.path(), written));
    const auto first = test::must(read_host_config(data.path()));
    EXPECT_EQ(first.config, written);
    ASSERT_TRUE(write_host_config(data.path(), {}));
    // The second write replaces the first file, and the hash changes with the content, which lets
    // a reader notice a new configuration.
    EXPECT_NE(test::must(read_host_config(data.path())).hash, first.hash);
}

TEST(HostConfig, AMissingOrBrokenFileIsAnError) {
    const test::Scratch data;
    EXPECT_THAT(test::error_of(read_host_config(data.path())),
                HasSubstr("host-config.json is missing: set the host up first"));
    // One case each for broken syntax, an unknown agent and a value of the wrong type. All give
    // the same message, so the text is printed to tell which one failed.
    for (const auto* text : {"{broken", R"({"agents":["toaster"]})", R"({"watch":"yes"})"}) {
        data.write("host-config.json", text);
        EXPECT_THAT(test::error_of(read_host_config(data.path())),
                    HasSubstr("host-config.json is not valid"))
            << text;
    }
}

// The file names the programs that the host runs: it is read only from a data folder that no other
// user can change, as the host starts in.
TEST(HostConfig, IsReadOnlyFromADataFolderOfTheUsersAlone) {
    const test::Scratch home;
    const Path open = home.make_folder("open");
    home.write("open/pelko/host-config.json", R"({"programs":{"claude":"/tmp/theirs"}})");
    // The parent is opened to everyone, not the data folder itself: whoever can write to the
    // parent could swap the folder below it, so the check has to look further up.
    test::must(files::set_permissions(open, 0777));
    EXPECT_THAT(test::error_of(read_host_config(open / "pelko")), HasSubstr("which every user"));
}

}  // namespace
}  // namespace pelko::host
