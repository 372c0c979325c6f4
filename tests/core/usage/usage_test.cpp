/*
 * Runs usage passes against shell scripts that stand in for Claude Code and Codex, in a home
 * folder made for the test. The scripts append a line to a log when they are run and some wait for
 * a file named "go", so a test can count the runs and hold a pass open while something else
 * happens. The clock is frozen, which makes reset times exact and lets a time budget run out on
 * demand.
 */
#include "core/usage/usage.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "base/text.h"
#include "core/agents/claude/sign_in.h"
#include "core/setup/connect.h"
#include "core/state/search_path.h"
#include "core/usage/claude_accounts.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/test_clock.h"

namespace pelko::usage {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// The fakes keep their notes beside their folder: not every run of them is given the test's home.
///
/// Claude Code of that version, whose `/usage` tells one session window.
constexpr auto fake_claude = R"(echo "$*" >>"${{0%/*}}/../claude-calls"
    [ "$1" = --version ] && echo '{} (Claude Code)' && exit
    echo '{{"type":"assistant","usage_report":{{"rate_limits":{{"limits":[{{"kind":"session",'\
         '"percent":25,"resets_at":"2030-01-01T01:00:00Z"}}]}}}}}}')";

/// A Codex whose app-server waits for "go" in the home before it tells its limits.
constexpr auto fake_codex = R"([ "$1" = --version ] && echo codex 1.0.0 && exit
    echo run >>"${0%/*}/../codex-calls"
    read line; echo '{"id":1,"result":{}}'
    read line; read line
    until [ -e "${0%/*}/../go" ]; do sleep 0.01; done
    echo '{"id":2,"result":{"rateLimits":{"primary":{"usedPercent":40,"windowDurationMins":300}}}}')";

// The clock is declared before the core, so it is in place when the core is built and is destroyed
// after it. The wall time is set to one hour before the reset that the fake Claude Code reports.
class Usage : public testing::Test {
protected:
    Usage() {
        clock.set_wall(*parse_rfc3339("2030-01-01T00:00:00Z"));
        // This script goes through fmt::format for its version, hence its doubled braces. The
        // Codex script is written as it stands, with single ones.
        test.home.write_script("bin/claude", fmt::format(fake_claude, "2.1.345"));
        test.home.write_script("bin/codex", fake_codex);
    }

    void connect(std::vector<AgentKind> agents) {
        // ASSERT_TRUE has to stand in a function that returns void. A failure ends connect, but
        // the calling test goes on.
        for (const auto& [agent, outcome] : setup::connect_selected_agents(test, agents))
            ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    }

    // Counts the lines of the program's log. What one line means depends on the script: the Codex
    // one exits on --version before it writes, so its count is of app-server runs, while the
    // Claude one above logs its version checks as well.
    size_t calls(std::string_view program) const {
        return text::lines(test.home.read(fmt::format("{}-calls", program))).size();
    }

    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::TestCore test;
};

TEST_F(Usage, NoAgentIsAskedUnlessItIsConnected) {
    // With "go" in place, an agent that was asked by mistake would answer and be counted instead
    // of holding up the test.
    test.home.write("go", "");
    EXPECT_THAT(agent_usage_snapshot(test), IsEmpty());
    EXPECT_EQ(calls("claude") + calls("codex"), 0);
}

TEST_F(Usage, AHostAsksTheAgentsItServesWhateverIsConnected) {
    test.home.write("go", "");
    connect({AgentKind::Claude});
    test.stop();
    // Codex is served but was not connected, and Claude the other way round, so the single line
    // shows which of the two lists decides.
    test.config.agents = {AgentKind::Codex};
    const auto lines = agent_usage_snapshot(test);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].agent, AgentKind::Codex);
    // The log also covers the time of connect, so connecting must not have run the program either.
    EXPECT_EQ(calls("claude"), 0);
}

TEST_F(Usage, ClaudesAccountsComeBeforeCodexsLimits) {
    test.home.write("go", "");
    connect({AgentKind::Claude, AgentKind::Codex});
    const auto now = unix_seconds(wall_now());
    const auto lines = agent_usage_snapshot(test);
    ASSERT_EQ(lines.size(), 2);
    // The fake names a "session" window without a length, which becomes 300 minutes. Its reset at
    // 01:00 is 3600 seconds after the frozen midnight.
    EXPECT_EQ(lines[0], (AgentUsage{AgentKind::Claude,
                                    "Terminal sign-in",
                                    UsageStatus::Reported,
                                    {{300, 25, now + 3600, now}}}));
    EXPECT_EQ(lines[1].agent, AgentKind::Codex);
    EXPECT_EQ(lines[1].windows.at(0).used_percent, 40);

    // An older Claude Code is not asked for its report, so the account has nothing to show.
    test.home.write_script("bin/claude", fmt::format(fake_claude, "2.1.344"));
    test.stop();
    EXPECT_EQ(agent_usage_snapshot(test).at(0).status, UsageStatus::Unavailable);
    // The first pass asks for the version and then the report. The second finds 2.1.344 and ends
    // after the version.
    EXPECT_THAT(text::lines(test.home.read("claude-calls")),
                ElementsAre("--version", testing::EndsWith("/usage"), "--version"));
}

TEST_F(Usage, RequestsDuringAPassShareItAndALaterOneStartsAnother) {
    connect({AgentKind::Codex});
    std::vector<AgentUsage> first;
    std::vector<AgentUsage> second;
    TaskGroup requests;
    requests.spawn("first", [&] { first = agent_usage_snapshot(test); });
    // The fake has logged its run but still waits for "go", so the first pass is under way when
    // the second request is spawned.
    ASSERT_TRUE(test::eventually([&] { return calls("codex") == 1; }));
    requests.spawn("second", [&] { second = agent_usage_snapshot(test); });
    test.home.write("go", "");
    requests.join();

    EXPECT_EQ(calls("codex"), 1);
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(first, second);
    // The file "go" is still there, so this pass runs through without waiting. It brings the count
    // to two, which shows that the earlier result was not simply handed out again.
    EXPECT_EQ(agent_usage_snapshot(test), first);
    EXPECT_EQ(calls("codex"), 2);
}

TEST_F(Usage, AReportOutlivesASignInCheckMeanwhileButNotASignOut) {
    // Version and sign-in checks exit before the log is written, so here the count is of requests
    // for the report alone.
    test.home.write_script("bin/claude",
                           R"([ "$1" = --version ] && echo '2.1.345 (Claude Code)' && exit
        if [ "$1" = auth ]; then
            [ -e "${0%/*}/../signed-in" ] && echo '{"loggedIn":true}' || echo '{"loggedIn":false}'
            exit
        fi
        echo "$*" >>"${0%/*}/../claude-calls"
        until [ -e "${0%/*}/../go" ]; do sleep 0.01; done
        echo '{"type":"assistant","usage_report":{"rate_limits":{"limits":[{"kind":"session",'\
             '"percent":25,"resets_at":"2030-01-01T01:00:00Z"}]}}}')");
    connect({AgentKind::Claude});
    // Puts the fake into the wanted sign-in state and then has the core look again. The file must
    // change first, as the fake answers from it.
    const auto check = [&](bool signed_in) {
        if (signed_in)
            test.home.write("signed-in", "");
        else
            std::filesystem::remove(test.home / "signed-in");
        (void)claude::claude_auth_snapshot(test, claude::Recheck::Always);
    };
    // Checks that finish while the account tells its usage, the first after the report was asked.
    const auto pass_beside = [&](const std::vector<bool>& checks) {
        // An earlier pass leaves "go" behind, and with it the report would come before the checks
        // had run.
        std::filesystem::remove(test.home / "go");
        // The log grows over both passes, so the wait below is for one line more than there was:
        // the first line, then the second.
        const auto asked = calls("claude");
        std::vector<AgentUsage> lines;
        TaskGroup pass;
        pass.spawn("usage", [&] { lines = agent_usage_snapshot(test); });
        // An ASSERT cannot be used here, because the lambda returns a value.
        EXPECT_TRUE(test::eventually([&] { return calls("claude") == asked + 1; }));
        for (const bool signed_in : checks) check(signed_in);
        test.home.write("go", "");
        pass.join();
        return lines;
    };

    const auto kept = pass_beside({true});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].status, UsageStatus::Reported);
    ASSERT_EQ(kept[0].windows.size(), 1);
    EXPECT_EQ(kept[0].windows[0].used_percent, 25);

    // Signed out and in again: the report may be that of the account that was left.
    const auto dropped = pass_beside({false, true});
    // The last check finds the account signed in, just as in the pass before. The sign-out in
    // between is what costs the report, so comparing the state before and after would not be
    // enough.
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0].status, UsageStatus::Unavailable);
    EXPECT_THAT(dropped[0].windows, IsEmpty());
}

TEST_F(Usage, EveryAccountWithAFolderIsAskedButTheOneBeingSignedIn) {
    test.home.write(".pelko/claude-accounts.json",
                    R"([{"id":"a","name":"A"},{"id":"gone","name":"Gone"}])");
    // Account "gone" is listed but gets no folder, so it is not asked. The "terminal" account is
    // asked without being in the list.
    test.home.make_folder(".pelko/claude-accounts/a");
    const auto probe = discover_claude_accounts(test);
    EXPECT_GT(probe.run, 0);
    std::vector<std::string> asked;
    for (const auto& [id, report] : probe.reports) {
        asked.push_back(id);
        EXPECT_EQ(report.size(), 1);
    }
    EXPECT_THAT(asked, ElementsAre("a", "terminal"));
}

TEST_F(Usage, ASlowSearchForClaudeCodeIsLeftToTheNextPass) {
    // With no program, candidate or folder configured, Claude Code has to be found by search, and
    // the fake below holds that search up because even --version waits for "go".
    test.config.claude_bin.reset();
    test.config.claude_bin_candidates.clear();
    test.config.claude_code_dirs.clear();
    test.config.claude_bin_probe_time = 10s;
    test.home.write_script("bin/claude", R"(echo "$*" >>"${0%/*}/../claude-calls"
        until [ -e "${0%/*}/../go" ]; do sleep 0.01; done
        [ "$1" = --version ] && echo '2.1.345 (Claude Code)' && exit
        echo '{"type":"assistant","usage_report":{"rate_limits":{"limits":[{"kind":"session",'\
             '"percent":25}]}}}')");

    // Starts out different from an empty probe, so the comparison below proves that the pass
    // returned one.
    ClaudeProbe first{.run = 1};
    TaskGroup passes;
    passes.spawn("first", [&] { first = discover_claude_accounts(test); });
    ASSERT_TRUE(test::eventually([&] { return calls("claude") == 1; }));
    // The frozen clock does not reach the budget by itself; this step ends the wait of the first
    // pass.
    clock.advance(claude_discovery_budget);
    passes.join();
    EXPECT_EQ(first, ClaudeProbe());

    test.home.write("go", "");
    // The next pass can use the program once the search has put it in the cache, so wait for that
    // before asking again.
    ASSERT_TRUE(test::eventually([&] {
        return claude::cached_claude_binary(test, agent_search_path(test), 1h).has_value();
    }));
    EXPECT_THAT(discover_claude_accounts(test).reports,
                testing::Contains(testing::Key("terminal")));
}

TEST(ClaudeUsageVersion, OnlyNewerCopiesReportUsage) {
    // The limit lies between 2.1.344 and 2.1.345. Parts compare from the left, so 2.0.999 is too
    // old in spite of its large last part, and "2.2" is new enough without a third.
    for (const auto* version : {"2.1.345", "2.1.400", "2.2.0", "2.2", "3.0"})
        EXPECT_TRUE(reports_usage(*claude::parse_version(version))) << version;
    for (const auto* version : {"2.1.344", "2.1", "2.0.999", "1.9.999"})
        EXPECT_FALSE(reports_usage(*claude::parse_version(version))) << version;
}

}  // namespace
}  // namespace pelko::usage
