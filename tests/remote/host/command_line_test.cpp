/*
 * Runs the host's command line in process, with string streams in place of the terminal, and
 * checks its outcome and its output. The tests cover help, a subcommand that runs, a repeated mode
 * flag and arguments that are refused.
 */
#include "remote/host/command_line.h"

#include <gmock/gmock.h>

#include <sstream>

#include "base/distribution.h"
#include "remote/host/subcommand.h"
#include "tests/support/results.h"

namespace pelko::host {
namespace {

using testing::HasSubstr;

struct Run {
    Result<void> outcome;
    std::string output;
};

// What goes to the error stream is dropped; a failure is judged by the message in the outcome.
Run run(const std::vector<std::string>& arguments) {
    std::istringstream input;
    std::ostringstream output, errors;
    auto outcome = host_cli_main(arguments, {input, output, errors});
    return {std::move(outcome), output.str()};
}

TEST(HostCommandLine, HelpNamesTheSubcommandsForPeopleAndSucceeds) {
    const auto [outcome, output] = run({"--help"});
    ASSERT_TRUE(outcome) << outcome.error().message;
    for (const Subcommand& subcommand : subcommands()) {
        // The spaces on both sides keep a name from matching inside a longer one.
        const auto line = "  " + std::string(subcommand.name) + " ";
        // Works both ways: a visible subcommand must be listed, and a hidden one must not be.
        EXPECT_EQ(output.find(line) != std::string::npos, !subcommand.hidden) << line;
    }
}

TEST(HostCommandLine, ShowsTheHelpOfASubcommand) {
    const auto [outcome, output] = run({"version", "--help"});
    ASSERT_TRUE(outcome);
    EXPECT_THAT(output, HasSubstr("Print the version of Pelko"));
}

TEST(HostCommandLine, RunsTheNamedSubcommand) {
    const auto [outcome, output] = run({"version"});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(output, std::string(distribution::version) + "\n");
}

// What an older installer's launcher makes of `pelko --host-cli version`.
TEST(HostCommandLine, TakesTheModeNamedOnceMore) {
    const auto [outcome, output] = run({"--host-cli", "version"});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(output, std::string(distribution::version) + "\n");
    // One extra flag is dropped, but a second is refused.
    EXPECT_FALSE(run({"--host-cli", "--host-cli", "version"}).outcome);
}

TEST(HostCommandLine, RefusesWhatItDoesNotKnow) {
    // Nothing at all, an unknown name, and a known name with one argument too many. The first
    // element spells out its type because the bare braces after it have none to deduce.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"frobnicate"}, {"version", "extra"}}) {
        const auto [outcome, output] = run(arguments);
        ASSERT_FALSE(outcome);
        EXPECT_THAT(outcome.error().message, HasSubstr("See pelko --host-cli --help."));
        EXPECT_EQ(output, "");
    }
}

}  // namespace
}  // namespace pelko::host
