/*
 * Runs small scripts as agent programs and checks the order that their printed versions give them.
 */
#include "core/agents/programs.h"

#include <gmock/gmock.h>

#include "tests/support/scratch.h"

namespace pelko::agents {
namespace {

TEST(ProbeAgentVersion, PutsTheNewestFirstAndTheSilentLast) {
    test::Scratch scratch;
    const auto program = [&](const char* name, const char* body) {
        return scratch.write_script(name, body);
    };
    const auto failing = program("failing", "echo 9.9.9; exit 1");
    const auto unknown = program("unknown", "echo version 01.2.3");
    const auto old = program("old", "echo codex-cli 0.9.0");
    const auto beta_2 = program("beta-2", "echo codex-cli 0.50.1-beta.2");
    const auto beta_10 = program("beta-10", "echo codex-cli 0.50.1-beta.10");
    const auto release = program("release", "echo codex-cli 0.50.1");

    std::vector programs{failing, old, beta_2, unknown, release, beta_10};
    probe_agent_version(programs, "/usr/bin:/bin");
    // Numbers in a beta compare as numbers, 10 above 2, and a release stands above its betas. The
    // failing script's 9.9.9 and the 01.2.3 with its leading zero do not count as versions, so
    // both go last.
    EXPECT_THAT(programs, testing::ElementsAre(release, beta_10, beta_2, old, failing, unknown));
}

}  // namespace
}  // namespace pelko::agents
