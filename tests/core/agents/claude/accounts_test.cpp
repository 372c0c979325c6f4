/*
 * Runs the Claude accounts against a shell script in the place of Claude's tool: adding, renaming
 * and removing them, signing in, the stored checks, the marks for used-up accounts and the usage
 * report. The script logs each call in `calls` with the name of the account's folder, which is
 * empty for the terminal's own sign-in. Tests steer it through files: `signed-in` in a folder
 * makes its status check succeed, and `login.status` ends a waiting login with that exit status.
 * The clock is frozen, so limits are reached only where a test advances it, while processes run in
 * real time and are polled for.
 */
#include "core/agents/claude/accounts.h"

#include <gmock/gmock.h>

#include "base/process.h"
#include "base/text.h"
#include "core/agents/claude/account_edits.h"
#include "core/agents/claude/sign_in.h"
#include "core/agents/claude/usage.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::claude {
namespace {

using namespace testing;
using test::error_of;
using test::eventually;
using test::must;

/// A sign-in lasts until the test writes its exit status; "signed-in" in a folder says the rest.
constexpr auto fake_claude = R"(
    folder=${CLAUDE_CONFIG_DIR:-$HOME}
    echo "$2 ${CLAUDE_CONFIG_DIR##*/}" >>$HOME/calls
    case $2 in
    status) if [ -e $folder/signed-in ]; then echo '{"loggedIn":true}'; else echo '{"loggedIn":false}'; exit 1; fi ;;
    login) printf 'Opening browser to sign in…\nIf the browser did not open, visit:\n%s\nPaste code here if prompted > ' \
        "https://claude.example/oauth/authorize?for=${CLAUDE_CONFIG_DIR##*/}"
        echo $$ >$HOME/login.pid; until [ -s $HOME/login.status ]; do sleep 0.02; done; exit $(cat $HOME/login.status) ;;
    esac)";

class ClaudeAccounts : public Test {
protected:
    ClaudeAccounts() { test.home.write_script("bin/claude", fake_claude); }

    // Writes the stored list directly, so no sign-in starts and no account folder is made. The
    // terminal's sign-in comes first in the full list, which puts A at index 1 and B at the back.
    void have_two() {
        test.home.write(".pelko/claude-accounts.json",
                        R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
    }

    static std::vector<std::string> names(const std::vector<AccountEntry>& accounts) {
        std::vector<std::string> names;
        for (const auto& account : accounts) names.push_back(account.name);
        return names;
    }
    ClaudeAuth view() { return claude_accounts_view(test, true); }
    bool attempt_becomes(SignInAttempt attempt) {
        return eventually([&] { return view().attempt == attempt; });
    }
    pid_t await_login() {
        // The newline shows that the whole process id is written; without that check a
        // half-written number could be parsed.
        EXPECT_TRUE(eventually([&] { return test.home.read("login.pid").ends_with('\n'); }));
        const auto pid = std::stoi(test.home.read("login.pid"));
        // Removing the file makes the next call wait for the next login instead of reading this
        // process id again.
        must(files::remove(test.home / "login.pid"));
        return pid;
    }

    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::TestCore test;
};

TEST_F(ClaudeAccounts, AnAddedAccountSharesTheSetUpButNotTheSignIn) {
    // The entry whose id is `../x` would lead out of the accounts' folder; it is dropped when the
    // list is read, and "Bad" is missing from the names at the end.
    test.home.write(
        ".pelko/claude-accounts.json",
        R"([{"id":"a","name":"Account 2"},{"id":"../x","name":"Bad"},{"id":"b","name":"Account 4"}])");
    for (const auto* name : {"settings.json", ".credentials.json", "projects/chat.jsonl"}) {
        test.home.write(Path(".claude") / name, "{}");
    }
    const auto id = must(claude_accounts_add(test));
    const auto folder = test.config.data_home / "claude-accounts" / id;
    EXPECT_EQ(must(files::read_link(folder / "settings.json")),
              test.home / ".claude/settings.json");
    EXPECT_FALSE(files::exists(folder / ".credentials.json") ||
                 files::exists(folder / "projects/chat.jsonl"));
    // The new name takes the gap between "Account 2" and "Account 4" rather than going on from the
    // highest number.
    EXPECT_EQ(view().accounts.back(),
              (AccountRow{id, "Account 3", false, SignInStatus::SignedOut}));
    EXPECT_EQ(view().signing_in, id);

    // The marker has to be there before the exit status. The login ends as soon as `login.status`
    // has content, and the check that follows would otherwise find the account signed out and fail
    // the attempt.
    test.home.write(folder / "signed-in", "");
    test.home.write("login.status", "0");
    ASSERT_TRUE(attempt_becomes(SignInAttempt::Idle));
    EXPECT_EQ(view().accounts.back().status, SignInStatus::SignedIn);

    // Outer blanks go, inner runs of them become one space, and the name is cut to 40 characters:
    // "My work " takes 8, which leaves 32 of the 50 x's.
    must(claude_accounts_rename(test, id, "  My \t work  " + std::string(50, 'x')));
    test.stop();
    EXPECT_THAT(names(list_claude_accounts(test)),
                ElementsAre("Terminal sign-in", "Account 2", "Account 4",
                            "My work " + std::string(32, 'x')));
}

TEST_F(ClaudeAccounts, RemovingOneEndsItsSignInAndSparesWhatItsLinksPointTo) {
    test.home.write(".claude/skills/mine.md", "precious");
    const auto id = must(claude_accounts_add(test));
    // Waits until the login really runs, so that the removal has a process to end. Nothing writes
    // `login.status` here, so the script would not end by itself.
    const auto login = await_login();

    must(claude_accounts_remove(test, id));
    EXPECT_TRUE(eventually([&] { return !is_process_alive(login); }));
    EXPECT_EQ(view().attempt, SignInAttempt::Idle);
    // The folder's name in the log shows that the logout ran for this account and not for the
    // terminal's sign-in.
    EXPECT_THAT(test.home.read("calls"), EndsWith("logout " + id + "\n"));
    EXPECT_FALSE(files::exists(test.config.data_home / "claude-accounts" / id));
    EXPECT_EQ(test.home.read(".claude/skills/mine.md"), "precious");
    EXPECT_EQ(test.home.read(".pelko/claude-accounts.json"), "[]");
}

TEST_F(ClaudeAccounts, RefusedEditsChangeNothing) {
    have_two();
    // An unknown id, a path, the terminal's own sign-in and an empty id all get the same refusal:
    // only accounts on the stored list can be edited.
    for (const auto* id : {"c", "..", "terminal", ""}) {
        EXPECT_EQ(error_of(claude_accounts_remove(test, id)), "That account is gone.");
        EXPECT_EQ(error_of(claude_accounts_rename(test, id, "X")), "That account is gone.");
    }
    EXPECT_EQ(error_of(claude_accounts_rename(test, "a", " \n")), "Give the account a name.");

    must(files::remove(test.home / ".pelko/claude-accounts.json"));
    // Writing a file below that path turns the list's own path into a folder, so every later save
    // fails.
    test.home.write(".pelko/claude-accounts.json/in-the-way", "");
    EXPECT_THAT(error_of(claude_accounts_remove(test, "a")),
                StartsWith("Could not save the Claude accounts: "));
    EXPECT_THAT(error_of(claude_accounts_add(test)),
                StartsWith("Could not save the Claude accounts: "));
    // An add that cannot be saved must take its new folder away again.
    EXPECT_THAT(files::entries(test.home / ".pelko/claude-accounts"), IsEmpty());
    // The list in memory still holds both accounts, as the failed removal did not touch it.
    EXPECT_THAT(names(list_claude_accounts(test)), ElementsAre("Terminal sign-in", "A", "B"));

    // The list still cannot be saved, yet the error is now about the tool: an add looks for the
    // tool before it saves.
    must(files::remove(test.home / "bin/claude"));
    EXPECT_EQ(error_of(claude_accounts_add(test)), "Claude's command-line tool is not installed.");
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::Always).accounts.back().status,
              SignInStatus::Missing);
}

TEST_F(ClaudeAccounts, ASignInIsReplacedTimesOutOrFails) {
    have_two();
    // The address to open where no browser did is the current sign-in's alone.
    const auto shows_address_for = [&](std::string_view account) {
        return eventually([&] {
            return view().sign_in_url ==
                   fmt::format("https://claude.example/oauth/authorize?for={}", account);
        });
    };
    must(start_claude_sign_in(test, "terminal"));
    const auto first = await_login();
    EXPECT_TRUE(shows_address_for(""));
    // Asking again for the sign-in that is under way keeps it: `calls` shows one login for the
    // terminal. Asking for another account ends the first process and starts a new one.
    must(start_claude_sign_in(test, "terminal"));
    must(start_claude_sign_in(test, "a"));
    const auto second = await_login();
    EXPECT_EQ(test.home.read("calls"), "login \nlogin a\n");
    EXPECT_TRUE(eventually([&] { return !is_process_alive(first); }));
    EXPECT_TRUE(shows_address_for("a"));

    EXPECT_TRUE(eventually([&] {
        // Each poll moves the clock by 10s, so the deadline is passed at some point without the
        // test knowing its length.
        clock.advance(10s);
        return view().attempt == SignInAttempt::TimedOut && !is_process_alive(second);
    }));
    EXPECT_EQ(view().sign_in_url, std::nullopt);

    // The login now exits with success at once, but the account's folder has no `signed-in`. The
    // exit status alone does not count; the check after it decides.
    test.home.write("login.status", "0");
    must(start_claude_sign_in(test, "a"));
    ASSERT_TRUE(attempt_becomes(SignInAttempt::Failed)) << "the check still finds it signed out";
    test.home.write(".pelko/claude-accounts/a/signed-in", "");
    // A later check that finds the account signed in also clears the failed attempt.
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::Always).attempt, SignInAttempt::Idle);
}

TEST(ClaudeSignIn, TakesTheAddressThatClaudePrintsAndNoOtherText) {
    const auto* address = "https://claude.ai/oauth/authorize?code=true&client_id=9d1c&state=x_y";
    // Blanks around the address and the carriage return of a terminal line are trimmed.
    EXPECT_EQ(sign_in_address(fmt::format("  {}\r", address)), address);
    // The address must fill the line: text before it, a blank or an escape character inside it,
    // plain http, or nothing after the scheme all rule the line out.
    for (const auto* line : {"If the browser didn't open, visit:", "Paste code here if prompted > ",
                             "http://claude.ai/oauth/authorize", "https://", "https://a b",
                             "visit https://claude.ai/oauth/authorize", "https://a\x1b[0m"}) {
        EXPECT_EQ(sign_in_address(line), std::nullopt) << line;
    }
}

TEST_F(ClaudeAccounts, StoredChecksAreKeptForAMinuteAndLateReportsAreDropped) {
    have_two();
    // Taken before the first check, so a report under this number is older than what the check
    // found.
    const auto early_run = claude_auth_next_seq(test);
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::IfStale).accounts.at(1).status,
              SignInStatus::SignedOut);
    test.home.write(".pelko/claude-accounts/a/signed-in", "");
    // At 59s the stored check still answers, although the marker is there; the 1s added below
    // makes it a minute old, and the tool is asked again.
    clock.advance(59s);
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::IfStale).accounts.at(1).status,
              SignInStatus::SignedOut);
    mark_claude_account_out_of_usage(test, "a");
    clock.advance(1s);
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::IfStale).accounts.at(1),
              (AccountRow{"a", "A", false, SignInStatus::SignedIn, false}));
    // The run began before the check that found the account signed in, so its late report must not
    // sign the account out.
    EXPECT_FALSE(mark_claude_account_signed_out(test, "a", early_run));

    // Output that is empty, no object or has no true or false under `loggedIn` gives no verdict,
    // which is kept apart from signed out.
    for (const auto* odd : {"", "true", R"({"loggedIn":"yes"})"})
        EXPECT_EQ(parse_auth_status(odd), SignInState::Unknown);
}

TEST_F(ClaudeAccounts, TheTerminalsSignInIsAskedEveryTime) {
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::TerminalAndStale).status,
              SignInStatus::SignedOut);
    // The terminal's sign-in runs without a folder of its own, so the script looks for the marker
    // in the home folder.
    test.home.write("signed-in", "");
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::IfStale).status, SignInStatus::SignedOut)
        << "the phones' quick look keeps a check for a minute";
    EXPECT_EQ(claude_auth_snapshot(test, Recheck::TerminalAndStale).status, SignInStatus::SignedIn)
        << "signed in a moment ago in a terminal";
    // Three looks made two calls: the one with `IfStale` was answered from the stored check.
    EXPECT_EQ(test.home.read("calls"), "status \nstatus \n");

    refresh_account_sign_ins(test, test.home / "bin/claude", Recheck::IfStale);
    EXPECT_EQ(test.home.read("calls"), "status \nstatus \n") << "the readings' check may wait";
}

TEST_F(ClaudeAccounts, ThoseOutOfUsageArePassedOverForAnHour) {
    have_two();
    // This file without an account in it marks the terminal as signed out, so its sign-in is left
    // out of the usable ones.
    test.home.write(".claude.json", "{}");
    EXPECT_THAT(names(usable_claude_accounts(test)), ElementsAre("A", "B"))
        << "nobody is signed in there";
    EXPECT_EQ(out_of_usage_accounts_label(test), AccountsLabel{"Claude"});

    // The unknown id is ignored: the label below names only the terminal, A and B.
    for (const auto* id : {"terminal", "a", "b", "unknown"})
        mark_claude_account_out_of_usage(test, id);
    EXPECT_EQ(out_of_usage_accounts_label(test),
              (AccountsLabel{"Terminal sign-in, A and B", true}));
    clock.advance(1h - 1ms);
    // Marking A again starts its hour anew. One millisecond later the first marks are an hour old
    // and lapse, so B is usable while A still waits.
    mark_claude_account_out_of_usage(test, "a");
    EXPECT_THAT(usable_claude_accounts(test), IsEmpty());
    clock.advance(1ms);
    EXPECT_THAT(names(usable_claude_accounts(test)), ElementsAre("B"));
    EXPECT_EQ(out_of_usage_accounts_label(test), AccountsLabel{"A"});

    // A's mark was set 1ms ago; with the wall clock 6s back it lies in the future. Such a mark is
    // dropped, or it would hold for longer than its hour.
    clock.set_wall(wall_now() - 6s);
    EXPECT_THAT(expire_claude_usage_marks(test), ElementsAre("a"));
}

TEST_F(ClaudeAccounts, ASignInFailureNamesTheAccount) {
    have_two();
    // The chat runs under account `b`, so its failure must name B and take only B off the usable
    // accounts.
    const test::OwnClaudeChat chat(test, "own", "b");
    chat.ends_turn("Failed to authenticate", true);
    EXPECT_EQ(chat.card().title, "B is not signed in to Claude.");
    EXPECT_THAT(names(usable_claude_accounts(test)), ElementsAre("Terminal sign-in", "A"));
}

TEST_F(ClaudeAccounts, TheTerminalRunsTheSignInWhateverThePathHolds) {
    // The blank and the apostrophe in the path would split or break a command that is not quoted
    // properly. The script writes its arguments down beside itself.
    test.config.claude_bin =
        test.home.write_script("it's here/claude", "echo \"$@\" >\"${0%/*}/ran\"");
    // Limits the search to this folder, so a terminal installed on the machine cannot be opened by
    // the test.
    test.config.shell_path = test.home / "bin";
    const auto* not_opened =
        "The terminal did not open. Sign in by running claude auth login in a terminal.";
    EXPECT_EQ(error_of(sign_in_from_terminal(test)), not_opened);
    // A terminal that cannot reach a display ends at once, and has not opened either.
    test.home.write_script("bin/x-terminal-emulator", "echo 'no display' >&2; exit 1");
    EXPECT_EQ(error_of(sign_in_from_terminal(test)), not_opened);
    EXPECT_EQ(test.home.read("it's here/ran"), "");

    // This terminal takes one program after `-e` and ignores further arguments, so `auth login`
    // must already be part of what it is handed.
    test.home.write_script("bin/x-terminal-emulator", R"([ "$1" = -e ] && exec "$2")");
    must(sign_in_from_terminal(test));
    EXPECT_TRUE(eventually([&] { return test.home.read("it's here/ran") == "auth login\n"; }));
}

TEST_F(ClaudeAccounts, TheUsageReportKeepsThePlausibleLimitsOfTheAccountItself) {
    // Fixes the time that the reset times in the report are measured against.
    clock.set_wall(*parse_rfc3339("2030-01-01T00:00:00Z"));
    test.config.claude_env->emplace("ANTHROPIC_API_KEY", "somebody else's");
    // Joins the lines indented by ten spaces to the one before, since the report is read line by
    // line. The noise and the first, bare JSON line stay separate and must be skipped.
    test.home.write("report", text::replace_all(R"(noise
        {"type":"assistant"}
        {"type":"assistant","usage_report":{"rate_limits":{"limits":[
          {"kind":"session","percent":99.5,"resets_at":"2030-01-01T01:00:00Z"},
          {"kind":"weekly_all","percent":0.4,"resets_at":null},
          {"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":" Opus "},"surface":{"display_name":"Code"}}},
          {"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":"a\tb"}}},
          {"kind":"monthly","percent":7}, {"kind":"session","percent":"7"}, {"kind":"session","percent":100.01},
          {"kind":"session","percent":7,"resets_at":"2029-01-01T00:00:00Z"},
          {"kind":"session","percent":7,"resets_at":"2031-01-03T00:00:00Z"},
          {"kind":"session","percent":7,"resets_at":5}]}}})",
                                                "\n          ", ""));
    // Prints the report only where the key is not set, so the reading must take the key out of the
    // environment for the account's own limits.
    const auto program =
        test.home.write_script("bin/claude", R"([ -z "$ANTHROPIC_API_KEY" ] && cat $HOME/report)");

    const auto now = unix_seconds(wall_now());
    // The percentages are rounded, 99.5 to 100 and 0.4 to 0; a week is 10080 minutes, and 01:00 is
    // 3600s from now. The rest is dropped: a tab in a name, an unknown kind, a percentage that is
    // text or above 100, and a reset that is past, 367 days off or no text.
    EXPECT_THAT(claude_usage_report(test, program, test.home / "account"),
                ElementsAre(UsageLimitEntry{{300, 100, now + 3600, now}},
                            UsageLimitEntry{{10080, 0, {}, now}},
                            UsageLimitEntry{{10080, 7, {}, now}, "Opus · Code"}));
    EXPECT_THAT(claude_usage_report(test, program, std::nullopt), IsEmpty());
}

}  // namespace
}  // namespace pelko::claude
