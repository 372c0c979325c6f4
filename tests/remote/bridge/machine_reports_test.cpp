#include "remote/bridge/machine_reports.h"

#include <gmock/gmock.h>

#include "core/agents/claude/accounts.h"
#include "core/agents/claude/sign_in.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"

namespace pelko::bridge {
namespace {

TEST(MachineReports, APhoneIsNotToldWhereThisComputerSignsIn) {
    test::TestCore core;
    core.home.write_script("bin/claude", R"(
        case $2 in
        status) echo '{"loggedIn":false}'; exit 1 ;;
        login) echo "If the browser did not open, visit:"; echo https://claude.example/oauth/authorize; sleep 30 ;;
        esac)");
    test::must(claude::start_claude_sign_in(core, "terminal"));
    // This computer's window shows it.
    ASSERT_TRUE(test::eventually(
        [&] { return claude::claude_accounts_view(core, true).sign_in_url.has_value(); }));

    for (const auto depth : {Depth::Quick, Depth::Full}) {
        const auto report = collect_machine_info(core, "m", depth).claude_auth;
        EXPECT_EQ(report.signing_in, "terminal");
        EXPECT_EQ(report.sign_in_url, std::nullopt);
    }
    claude::cancel_claude_sign_in(core);
}

}  // namespace
}  // namespace pelko::bridge
