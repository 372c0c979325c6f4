/*
 * Checks the steps that turn the user's choices into a running host: finding the agents' programs,
 * building the configuration from those chosen, and describing the service that runs the host. The
 * environment and the search path are passed in as values, so the machine's own do not affect the
 * results.
 */
#include "remote/host/setup.h"

#include <gmock/gmock.h>

#include "tests/support/scratch.h"

namespace pelko::host {
namespace {

TEST(HostSetup, KeepsTheProgramsOfTheChosenAgentsOnly) {
    // Claude is found but not chosen, and Antigravity is chosen but not found. Only Codex is both,
    // so only its path is kept, while the list of agents stays as chosen.
    const std::vector<FoundProgram> found = {{AgentKind::Claude, "/opt/claude"},
                                             {AgentKind::Codex, "/opt/codex"}};
    const HostConfig config = host_config_for(
        {.agents = {AgentKind::Codex, AgentKind::Antigravity}, .project = "/srv", .watch = false},
        found);
    EXPECT_EQ(config, (HostConfig{.agents = std::vector{AgentKind::Codex, AgentKind::Antigravity},
                                  .project = "/srv",
                                  .watch = false,
                                  .programs = HostPrograms{.codex = "/opt/codex"}}));
    // With no agent chosen the field is left unset rather than holding an empty set of programs.
    EXPECT_EQ(host_config_for({}, found).programs, std::nullopt);
}

TEST(HostSetup, FindsTheProgramsThatTheConfigurationOrThePathName) {
    const test::Scratch home;
    CoreConfig config;
    config.claude_bin = home.write_script("named/claude", "");
    // Names a file that does not exist, so Codex has to be looked for on the path instead.
    // Claude's named program exists and is used as it is.
    config.codex_bin = home / "named/missing-codex";
    home.write_script("bin/codex", "echo codex-cli 0.46.0");
    // Comes later on the path but reports 0.50.1 against 0.46.0, and the newer version wins over
    // the earlier place.
    home.write_script("newer/codex", "echo codex-cli 0.50.1");
    // Has the right name but cannot be run, so it does not count, which leaves two programs found.
    home.write("bin/agy", "not executable");
    const auto found = find_agent_programs(config, fmt::format("{0}/bin:{0}/newer", home.path()));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].program, *config.claude_bin);
    EXPECT_EQ(found[1].agent, AgentKind::Codex);
    EXPECT_EQ(found[1].program, home / "newer/codex");
}

TEST(HostSetup, TheServiceGetsWhatPelkoAndTheAgentsGoBy) {
    CoreConfig config;
    config.user_home = "/home/me";
    config.data_home = "/home/me/.pelko";
    // PATH and the relay's address are handed to the service. DISPLAY and SSH_AUTH_SOCK belong to
    // the login session and are left out.
    const Environment environment = {{"PATH", "/usr/bin"},
                                     {"PELKO_RELAY_URL", "https://relay"},
                                     {"DISPLAY", ":0"},
                                     {"SSH_AUTH_SOCK", "/tmp/agent"}};
    const auto service = host_service(config, environment, "/opt/pelko");
    EXPECT_EQ(service.name, "pelko-host");
    EXPECT_EQ(service.arguments, (std::vector<std::string>{"--host-cli", "serve", "--supervised"}));
    EXPECT_EQ(service.environment,
              (Environment{{"PATH", "/usr/bin"}, {"PELKO_RELAY_URL", "https://relay"}}));

    // Another data folder has a host, and a service, of its own.
    config.data_home = "/srv/pelko";
    const auto other = host_service(config, environment, "/opt/pelko").name;
    // Eight hexadecimal digits are added for a data folder other than the usual one, so that two
    // services do not share a name.
    EXPECT_THAT(other, testing::MatchesRegex("pelko-host-[0-9a-f]{8}"));
}

}  // namespace
}  // namespace pelko::host
