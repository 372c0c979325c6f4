/*
 * Runs SSH set-ups against a shell script that plays the part of `ssh`, and checks both sides of
 * the talk. A test writes the script, calls `start()` and then takes events from a channel in step
 * with the script, which pauses for a reply line or for a file that the test makes. The number in
 * an event ties an answer to its prompt, so a test takes the event before it answers. The status
 * board supplies the account, and changing it in mid-run shows how a set-up depends on the
 * connection. Approvals and opened pages come back through callbacks.
 */
#include "app/shell/ssh_setup.h"

#include <gmock/gmock.h>

#include <csignal>
#include <thread>

#include "app/commands/dispatcher.h"
#include "app/shell/window_commands.h"
#include "base/channel.h"
#include "remote/account/pairing.h"
#include "remote/account/status_board.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::shell {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using wire::RemoteState;
using wire::RemoteStatus;

// Marks the protocol lines of the script and the reply lines to it as belonging to one set-up. It
// has 32 hexadecimal digits; a start with `0123` is refused below.
constexpr std::string_view session = "00112233445566778899aabbccddeeff";
// The words of this computer's account, which the `account` and `verified` lines must be read
// against. The `join` line carries `joining_words` instead, so a mix-up of the two would show.
constexpr std::string_view words = "amber brook cedar delta ember frost";
constexpr std::string_view joining_words = "quiet river stone maple cloud ember";
constexpr std::string_view stopped =
    "Setup stopped. Check the other computer before restarting setup.";
constexpr std::string_view ended = "This setup step has ended. Check the latest prompt.";
constexpr std::string_view not_one_line = "Enter one line, up to 1,000 bytes.";

// A state in which a start for `account-1` is accepted. Tests move away from it by changing the
// state or the account id on the board.
RemoteStatus connected() {
    return {.enabled = true,
            .relay = "https://relay.test",
            .state = RemoteState::Connected,
            .account_id = "account-1",
            .account_fingerprint = std::string(words),
            .device_id = "device-1"};
}

/// The other computer as `ssh` would show it: a script that prints protocol lines and reads the
/// replies from its input, which it notes in a file.
class SshSetupTest : public testing::Test {
protected:
    // The callbacks run inside the set-up and report through channels and files of the fixture.
    // The path of `ssh` is fixed here, though the script is written later, so a test must call
    // `other_computer` before a start that should succeed.
    SshSetupTest() {
        setups_.emplace(
            board_,
            [this](const account::Approval& approval) -> Result<RemoteStatus> {
                // Releases a script that waits in `wait_for` for this file, so the other computer
                // goes on once the approval has been asked for.
                scratch_.write("approved", "");
                approvals_.send(approval.code + " " + approval.fingerprint + " " +
                                approval.account_id.value_or(""));
                return board_.snapshot();
            },
            [this](const std::string& address) -> Result<void> {
                // An empty `std::function` throws when called, and most tests set no hook.
                if (while_opening_) while_opening_();
                opened_.push_back(address);
                return {};
            },
            scratch_ / "ssh");
    }

    // Ends the set-ups first, while the board, the channels and the folder that their callbacks
    // use still exist.
    ~SshSetupTest() override { setups_.reset(); }

    /// `body` may use `say KIND-AND-MEMBERS`, `answer`, which reads one reply into the notes, and
    /// `wait_for NAME`, which waits until the test has made that file.
    void other_computer(std::string_view body) {
        // `say` puts its argument straight after `"kind":` and adds the closing brace itself. So
        // `say '"text","label":"Name"'` prints `{"kind":"text","label":"Name"}` behind the
        // session. Doubled braces are for `fmt::format` and reach the shell as single ones.
        // Replies are appended to their file, while the arguments are overwritten by each run.
        scratch_.write_script(
            "ssh",
            fmt::format("say() {{ printf '\\r\\nPELKO_UI:{}:{{\"kind\":%s}}\\r\\n' \"$1\"; }}\n"
                        "answer() {{ read -r line; echo \"$line\" >> '{}'; }}\n"
                        "wait_for() {{ while [ ! -e \"$1\" ]; do sleep 0.02; done; }}\n"
                        "echo \"$@\" > '{}'\n{}",
                        session, (scratch_ / "replies").string(), (scratch_ / "arguments").string(),
                        body));
    }

    // The defaults make a start that is accepted while the board is as `connected()` left it; a
    // test replaces just the part it wants refused.
    Result<void> start(std::string_view host = "me@desk.local", std::string_view window = "main") {
        return setups_->start(window, host, std::string(session), "account-1",
                              [this](std::string text) { events_.send(std::move(text)); });
    }

    // Gives up after 30 seconds and returns a text that matches no event, so a missing event fails
    // the comparison instead of hanging the test.
    std::string next_event() {
        const auto event = with_timeout(30s, [&] { return events_.receive(); });
        return event && *event ? **event : "(no event)";
    }

    // `seq` must be the number of the prompt that is open now, as read from its event.
    Result<void> reply(uint32_t seq, std::string_view value) {
        return setups_->reply("main", session, seq, value);
    }

    std::string replies() const { return scratch_.read("replies"); }

    test::Scratch scratch_;
    account::StatusBoard board_{connected()};
    Channel<std::string> events_;
    Channel<std::string> approvals_;
    std::vector<std::string> opened_;
    /// What the desktop does before it has opened a page.
    std::function<void()> while_opening_;
    std::optional<SshSetups> setups_;
};

TEST_F(SshSetupTest, GuidesTheOtherComputerToTheAccountAndCompletes) {
    // The script sends six lines, which become events 1 to 6. It blocks after `text`, `login` and
    // `account` until a reply line arrives, and after `join` until the approval callback has
    // written its file.
    other_computer(fmt::format(
        "say '\"progress\",\"label\":\"x\"'\n"
        "say '\"text\",\"label\":\"Name\",\"value\":\"desk\"'; answer\n"
        "say '\"login\",\"agent\":\"claude\",\"url\":\"https://sign.in/x\",\"label\":\"Code\"'; "
        "answer\n"
        "say '\"join\",\"fingerprint\":\"{0}\",\"code\":\"AB12CD34\",\"expiresAt\":99'; wait_for "
        "'{2}'\n"
        "say '\"account\",\"fingerprint\":\"{1}\"'; answer\n"
        "say '\"verified\",\"fingerprint\":\"{1}\",\"phoneTestUnconfirmed\":true'\n",
        joining_words, words, (scratch_ / "approved").string()));
    ASSERT_TRUE(start());
    EXPECT_EQ(next_event(), R"({"seq":1,"event":{"kind":"progress","label":"x"}})");
    EXPECT_EQ(next_event(), R"({"seq":2,"event":{"kind":"text","label":"Name","value":"desk"}})");
    // Event 1 was progress and event 2 has followed it, so 1 no longer names an open prompt.
    EXPECT_EQ(error_of(reply(1, "desk")), ended);
    // The name alone is below 1,000 bytes, but `PELKO_REPLY:`, the session and a colon add 12 + 32
    // + 1, which makes a line of 1,035. The refusal leaves the prompt open, as the next reply
    // shows.
    EXPECT_EQ(error_of(reply(2, std::string(990, 'n'))), "Use a shorter name or project path.");
    ASSERT_TRUE(reply(2, "studio desk"));
    // An accepted reply uses up its prompt, even before the next event has come.
    EXPECT_EQ(error_of(reply(2, "again")), ended);

    EXPECT_THAT(next_event(), testing::HasSubstr(R"("seq":3,"event":{"kind":"login")"));
    // Opening the page does not answer the prompt: the code can still be sent for event 3.
    ASSERT_TRUE(setups_->open_sign_in("main", session, 3));
    EXPECT_THAT(opened_, testing::ElementsAre("https://sign.in/x"));
    // A sign-in code may not hold a space, though the name `studio desk` above may. Again the
    // refusal does not close the prompt.
    EXPECT_EQ(error_of(reply(3, "two words")), not_one_line);
    ASSERT_TRUE(reply(3, "code#123"));

    EXPECT_THAT(next_event(), testing::HasSubstr(R"("seq":4,"event":{"kind":"join")"));
    // The code must be the one in the open prompt. A difference in the last digit is refused, and
    // the right code is still taken afterwards.
    EXPECT_EQ(error_of(setups_->approve("main", session, 4, "AB12CD35", joining_words)), ended);
    ASSERT_TRUE(setups_->approve("main", session, 4, "AB12CD34", joining_words));
    // The callback gets the code, the joining computer's words and the account id with which the
    // set-up was started.
    EXPECT_EQ(*approvals_.receive(), fmt::format("AB12CD34 {} account-1", joining_words));
    EXPECT_EQ(error_of(setups_->approve("main", session, 4, "AB12CD34", joining_words)), ended);

    EXPECT_THAT(next_event(), testing::HasSubstr(R"("seq":5,"event":{"kind":"account")"));
    ASSERT_TRUE(reply(5, "y"));
    // The `verified` line becomes `complete`; its words are checked here and not passed on, but
    // the open phone test is.
    EXPECT_EQ(next_event(), R"({"seq":6,"event":{"kind":"complete","phoneTestUnconfirmed":true}})");
    // `verified` is printed after the last `answer` has written its note, so the file is complete
    // by now. Approving `join` sends no reply line.
    EXPECT_EQ(replies(), fmt::format("PELKO_REPLY:{0}:studio desk\nPELKO_REPLY:{0}:code#123\n"
                                     "PELKO_REPLY:{0}:y\n",
                                     session));
    // `BatchMode` keeps `ssh` from asking for a password, which nobody could type here, and strict
    // checking refuses a host whose key is not known yet.
    EXPECT_THAT(scratch_.read("arguments"),
                testing::StartsWith("-tt -oBatchMode=yes -oStrictHostKeyChecking=yes"));
    // The set-up is over, so another may begin.
    other_computer("exit 0");
    ASSERT_TRUE(start());
    // An exit status of 0 is not enough: without a `verified` line the set-up counts as failed.
    EXPECT_THAT(next_event(), testing::HasSubstr("SSH ended before setup was verified."));
}

// The desktop may take a moment to say whether it opened the page, and the window's thread,
// which asks, must not wait for it.
TEST_F(SshSetupTest, OpensTheSignInPageOffTheWindowsThread) {
    other_computer(
        "say '\"login\",\"agent\":\"claude\",\"url\":\"https://sign.in/x\",\"label\":\"Code\"'; "
        "answer\n");
    ASSERT_TRUE(start());
    EXPECT_THAT(next_event(), testing::HasSubstr(R"("seq":1,"event":{"kind":"login")"));
    std::thread::id opened_on;
    // The hook runs inside the opening callback, before the address is noted, and so on the thread
    // that opens the page.
    while_opening_ = [&] { opened_on = std::this_thread::get_id(); };
    test::TestCore core;
    commands::Dispatcher commands(core);
    add_ssh_setup_commands(commands, *setups_);
    // The callback holds a copy of the channel, and both copies lead to the same queue.
    const Channel<std::string> replies;
    commands.dispatch({.name = "ssh_open_sign_in",
                       .arguments = json::Object{{"session", std::string(session)}, {"seq", 1}},
                       .window = "main"},
                      [replies](commands::Reply reply) {
                          replies.send(reply ? "opened" : reply.error().message);
                      });
    // Waits for the command's answer, which comes after the opening; `opened_` and `opened_on` can
    // then be read without a race.
    EXPECT_EQ(replies.receive(), "opened");
    EXPECT_THAT(opened_, testing::ElementsAre("https://sign.in/x"));
    EXPECT_NE(opened_on, std::this_thread::get_id());
    commands.finish();
}

TEST_F(SshSetupTest, TakesOnlyTheAnswersThatTheOpenPromptAllows) {
    // The four prompts are a choice among three agents, a yes-or-no question, a sign-in with a
    // `userCode` and the account check. The sign-in has no `answer`, so the script waits for the
    // file `opened` instead.
    other_computer(fmt::format(
        "say "
        "'\"agents\",\"agents\":[{{\"id\":\"a\",\"name\":\"A\",\"status\":\"\",\"selected\":true}},"
        "{{\"id\":\"b\",\"name\":\"B\",\"status\":\"\",\"selected\":false}},"
        "{{\"id\":\"c\",\"name\":\"C\",\"status\":\"\",\"selected\":false}}]'; answer\n"
        "say '\"confirm\",\"label\":\"Go?\",\"defaultYes\":true'; answer\n"
        "say '\"login\",\"agent\":\"codex\",\"url\":\"https://sign.in/x\",\"userCode\":\"AB-12\"'\n"
        "wait_for '{}'; say '\"account\",\"fingerprint\":\"{}\"'; answer\n",
        (scratch_ / "opened").string(), words));
    ASSERT_TRUE(start());
    next_event();
    // With three agents the answer is a list of numbers from 1 to 3, parted by single commas.
    // Refused are a space, a number out of range, no choice, a word, an empty item and a control
    // character. Each refusal leaves prompt 1 open for `1,3`.
    for (std::string_view bad : {"1, 3", "4", "", "all", "1,,3", "1\x7f"}) {
        EXPECT_EQ(error_of(reply(1, bad)), not_one_line) << bad;
    }
    ASSERT_TRUE(reply(1, "1,3"));
    next_event();
    // Case matters: `Y` is refused, whatever the default of the question is.
    EXPECT_EQ(error_of(reply(2, "Y")), not_one_line);
    ASSERT_TRUE(reply(2, "n"));
    next_event();
    // This sign-in shows a code to enter on the page, so nothing is to be typed here, not even
    // that code.
    EXPECT_EQ(error_of(reply(3, "AB-12")), not_one_line);
    ASSERT_TRUE(setups_->open_sign_in("main", session, 3));
    // The test makes this file itself; opening the page does not release the script.
    scratch_.write("opened", "");
    next_event();
    // Not before this computer approved the other one.
    EXPECT_EQ(error_of(reply(4, "y")), not_one_line);
    // A lost connection refuses the answer but does not end the set-up: once connected again,
    // prompt 4 still takes `n`.
    board_.set_state(RemoteState::Reconnecting);
    EXPECT_EQ(error_of(reply(4, "y")),
              "Account changed or disconnected. Start again from Devices.");
    board_.set_state(RemoteState::Connected);
    // Saying no needs no earlier approval. The script then ends without `verified`, hence the
    // failure.
    ASSERT_TRUE(reply(4, "n"));
    EXPECT_THAT(next_event(), testing::HasSubstr(R"("kind":"failure")"));
    EXPECT_EQ(replies(),
              fmt::format("PELKO_REPLY:{0}:1,3\nPELKO_REPLY:{0}:n\nPELKO_REPLY:{0}:n\n", session));
}

TEST_F(SshSetupTest, EndsWithWhatTheOtherComputerOrSshSaid) {
    // The first case drops colour codes and the `Pelko: ` prefix from the last words of the other
    // computer. The second turns a message on the error stream of `ssh` into advice. In the third
    // a progress line lacks its label, so it is not a valid event.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"printf '\\033[31mPelko: Invalid account words.\\033[0m\\r\\n'; exit 1",
         "Invalid account words."},
        {"echo 'Host key verification failed.' >&2; exit 255",
         "SSH could not verify this computer’s host key. Verify its fingerprint in a terminal "
         "before trying again."},
        {"say '\"progress\"'; sleep 30",
         "Unexpected setup response. Update Pelko on both computers."},
    };
    for (const auto& [body, failure] : cases) {
        other_computer(body);
        ASSERT_TRUE(start());
        // No valid event came, so the failure carries number 0. Taking it also makes sure that
        // this set-up is over before the loop starts another.
        EXPECT_EQ(
            next_event(),
            fmt::format(R"({{"seq":0,"event":{{"kind":"failure","message":"{}"}}}})", failure));
    }
}

TEST_F(SshSetupTest, EndsWhenNobodyCanTellHowSshEnded) {
    // With SIGCHLD ignored the system reaps children by itself, so `ssh` cannot be waited for.
    struct IgnoredChildren {
        // The setting belongs to the whole process. The destructor puts the old handler back even
        // when an `ASSERT` leaves the test early, so later tests can wait for their children.
        IgnoredChildren() : before(std::signal(SIGCHLD, SIG_IGN)) {}
        ~IgnoredChildren() { std::signal(SIGCHLD, before); }
        void (*before)(int);
    } ignored;
    // What it wrote may come before its end is seen, or after, from a process that it left.
    for (std::string_view body : {"say '\"progress\",\"label\":\"x\"'\nexit 0",
                                  "(sleep 0.3; say '\"progress\",\"label\":\"x\"') &\nexit 0"}) {
        other_computer(body);
        ASSERT_TRUE(start());
        EXPECT_EQ(next_event(), R"({"seq":1,"event":{"kind":"progress","label":"x"}})") << body;
        // This failure repeats number 1: it is no line of the script and gets no number of its
        // own.
        EXPECT_EQ(next_event(),
                  R"({"seq":1,"event":{"kind":"failure","message":"Lost the SSH process."}})");
    }
}

TEST_F(SshSetupTest, CancelsARunningSetUpAndRefusesASecond) {
    other_computer("say '\"progress\",\"label\":\"x\"'\nsleep 60");
    ASSERT_TRUE(start());
    next_event();
    EXPECT_EQ(error_of(start()), "Finish or cancel the current installation first.");
    // Cancelling a session that is not running is not an error.
    ASSERT_TRUE(setups_->cancel("main", "ffffffffffffffffffffffffffffffff"));
    ASSERT_TRUE(setups_->cancel("main", session));
    EXPECT_EQ(next_event(),
              fmt::format(R"({{"seq":1,"event":{{"kind":"failure","message":"{}"}}}})", stopped));
}

TEST_F(SshSetupTest, EndsASetUpWhoseAccountChanges) {
    other_computer("say '\"progress\",\"label\":\"x\"'\nsleep 60");
    ASSERT_TRUE(start());
    next_event();
    // Nothing is sent or asked after this: the set-up notices the change on the board by itself,
    // while the script would sleep for a minute.
    board_.update([](RemoteStatus& status) { status.account_id = "account-2"; });
    EXPECT_THAT(next_event(),
                testing::HasSubstr("Account changed or disconnected. Start again from Devices."));
}

TEST_F(SshSetupTest, RefusesAStartThatIsNotPlainlyOneComputerOfThisAccount) {
    other_computer("exit 0");
    const std::string address_error = "Check the SSH address and account words.";
    // Refused are a port, a bracketed address, a second `@`, an empty user, an empty host, a
    // leading dash, which `ssh` would read as an option, and a space.
    for (std::string_view host :
         {"desk:22", "[::1]", "a@b@c", "@desk", "me@", "-oProxyCommand=x", "two words"}) {
        EXPECT_EQ(error_of(start(host)), address_error) << host;
    }
    // A host name of 256 characters is too long.
    EXPECT_EQ(error_of(start(std::string(256, 'a'))), address_error);
    EXPECT_EQ(error_of(start("desk", "popout")), "Open Devices in the main window.");
    // The session must have its full form too; a short one gets the same message as a bad address.
    EXPECT_EQ(error_of(setups_->start("main", "desk", "0123", "account-1", [](std::string) {})),
              address_error);
    EXPECT_EQ(error_of(setups_->start("main", "desk", std::string(session), "account-2",
                                      [](std::string) {})),
              "Account changed or disconnected. Start again from Devices.");
    board_.set_state(RemoteState::Connecting);
    EXPECT_EQ(error_of(start("desk")),
              "Account changed or disconnected. Start again from Devices.");
    board_.set_state(RemoteState::Connected);

    // The script exits at once, so an accepted start soon ends in a failure. Waiting for it keeps
    // the next start from being refused as a second set-up.
    for (std::string_view host : {"desk", "me@desk.local", "_me@10.0.0.2"}) {
        ASSERT_TRUE(start(host)) << host;
        EXPECT_THAT(next_event(), testing::HasSubstr(R"("kind":"failure")"));
    }
}

}  // namespace
}  // namespace pelko::shell
