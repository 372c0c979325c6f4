#include <gmock/gmock.h>

#include <sstream>

#include "remote/host/command_line.h"
#include "remote/host/subcommand.h"

namespace pelko::host {
namespace {

// The installer compares this output byte for byte before it lets a copy be set up from afar.
TEST(SetupProtocolCommand, PrintsTheProtocolVersionAndIsLeftOutOfTheHelp) {
    std::istringstream input;
    std::ostringstream output, errors;
    ASSERT_TRUE(host_cli_main({"setup-protocol"}, {input, output, errors}));
    EXPECT_EQ(output.str(), "pelko-setup-v2\n");

    std::ostringstream help;
    ASSERT_TRUE(host_cli_main({"--help"}, {input, help, errors}));
    EXPECT_THAT(help.str(), testing::Not(testing::HasSubstr("setup-protocol")));
}

}  // namespace
}  // namespace pelko::host
