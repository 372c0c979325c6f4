/*
 * Runs the terminal's chat list on typed text and compares the screens it prints. Most tests let
 * it talk to a real core over the local socket; others put a listener of their own on that socket
 * to send replies that the core would not give. `run()` cuts the output at the prompts, so a
 * screen's index is the number of lines typed before it. Errors and the exit status are kept
 * beside the screens.
 */
#include "app/terminal/chat_list.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "base/local_socket.h"
#include "base/text.h"
#include "core/state/session_records.h"
#include "tests/support/core/test_core.h"
#include "tests/support/other_user.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::terminal {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class TerminalList : public testing::Test, public test::TestCore {
protected:
    /// Thirteen chats, "chat 1" being the newest.
    void start_with_chats() {
        // Long enough that a slow run cannot let an undo lapse between two typed lines.
        config.undo_window = 1h;
        home.write(".pelko/projects.json", R"([{"id":"1","name":"app","folder":"/srv/app"}])");
        start();
        for (int number = 1; number <= 13; ++number) {
            // Chat 1 is one hour old and chat 13 is thirteen, which fixes their order in the list.
            auto record = new_session_record({.id = std::to_string(number),
                                              .cwd = "/srv/app",
                                              .since = wall_now() - number * 1h});
            record.title = fmt::format("chat {}", number);
            upsert_session_record(lock()->store, std::move(record));
        }
    }

    /// What was shown before each prompt.
    std::vector<std::string> run(const std::string& typed) {
        // The end of the typed text ends the list as `q` does, so no test has to type `q`.
        std::istringstream input(typed);
        std::ostringstream output, error_output;
        status = run_chat_list(config.socket_path(), {input, output, error_output});
        errors = error_output.str();
        const auto text = output.str();
        // What follows the last prompt is dropped. A list that fails before its first prompt
        // therefore gives no screens at all.
        const auto screens = text::split(text, "› ");
        return {screens.begin(), screens.end() - 1};
    }

    int status = -1;
    std::string errors;
};

TEST_F(TerminalList, PagesAndSearches) {
    start_with_chats();
    // An escape code, a line break and too many letters, to see what reaches the terminal.
    lock()->store.sessions.find("13")->title = "chat\x1b[2J\n 13" + std::string(80, 'x');
    // Twelve of the thirteen chats fit on page one. The second `n` stays on the last page, and
    // `quit` is no command, so the same page is shown again. The search ignores case and outer
    // spaces, and `v` clears it. `q` ends the list, so the last `n` gives no screen.
    const auto screens = run("n\nn\np\nquit\n/  CHAT 12 \nv\nq\nn\n");

    ASSERT_EQ(screens.size(), 7);
    EXPECT_THAT(screens[0], AllOf(StartsWith("\nChats   \n 1  Claude Code  app  chat 1   Idle\n"),
                                  HasSubstr("\n12  Claude Code  app  chat 12  Idle\na 1 archive")));
    // The escape character is gone and the line break with its space has become one space.
    // `chat[2J 13` has 10 characters and 62 letters follow, so a title is cut at 72.
    EXPECT_EQ(screens[1], "\nChats   \n 1  Claude Code  app  chat[2J 13" + std::string(62, 'x') +
                              "  Idle\na 1 archive  ·  z undo  ·  v switch list  ·  /search  ·  "
                              "n/p page  ·  q quit\n");
    EXPECT_EQ(screens[2], screens[1]);
    EXPECT_EQ(screens[3], screens[0]);
    EXPECT_EQ(screens[4], screens[0]);
    EXPECT_THAT(screens[5],
                StartsWith("\nChats   CHAT 12\n 1  Claude Code  app  chat 12  Idle\na 1"));
    EXPECT_THAT(screens[6], StartsWith("\nArchive   \nNo chats here.\nr 1 restore"));
    EXPECT_EQ(status, 0);
}

TEST_F(TerminalList, LinesUpItsColumnsByTheirWidthOnTheScreen) {
    home.write(".pelko/projects.json", R"([{"id":"1","name":"app","folder":"/srv/app"},
                                           {"id":"2","name":"ツール","folder":"/srv/tool"}])");
    start();
    const std::pair<AgentKind, std::string> chats[] = {{AgentKind::Claude, "List the files"},
                                                       {AgentKind::Codex, "日本語のチャット"},
                                                       {AgentKind::Antigravity, "Touch"}};
    for (int number = 0; const auto& [agent, title] : chats) {
        // The members are set in order, so `number` is already raised when `.cwd` looks at it: the
        // second chat gets the folder of the project `ツール`.
        auto record = new_session_record({.id = std::to_string(++number),
                                          .agent = agent,
                                          .cwd = number == 2 ? "/srv/tool" : "/srv/app",
                                          .since = wall_now() - number * 1h});
        record.title = title;
        upsert_session_record(lock()->store, std::move(record));
    }
    const auto screens = run("q\n");

    ASSERT_EQ(screens.size(), 1);
    // Wide characters take two columns. `ツール` fills 6, so `app` gets 3 more spaces before the gap
    // of two; the Japanese title fills 16, so `List the files`, with 14, gets 2 more.
    EXPECT_THAT(text::lines(screens[0]),
                testing::IsSupersetOf({" 1  Claude Code  app     List the files    Idle",
                                       " 2  Codex        ツール  日本語のチャット  Idle",
                                       " 3  Antigravity  app     Touch             Idle"}));
}

TEST_F(TerminalList, ArchivesUndoesAndRestores) {
    start_with_chats();
    // On page two number 1 is chat 13, and archiving it leaves twelve chats, so page one is shown.
    // Then `a 1` archives chat 1, the first `z` brings it back, and the second finds nothing,
    // since just the latest archiving can be undone. `a 13` is now out of range. The archive holds
    // chat 13, which `r 1` restores. Case, a plus sign and extra words do not matter.
    const auto screens = run("n\nA +1 extra\na 1\nz\nz\na 13\nv\nr 1\n");

    EXPECT_THAT(screens[2],
                AllOf(StartsWith("Chat archived. Enter z within five seconds to undo.\n"),
                      HasSubstr("chat 1 ")));
    EXPECT_THAT(screens[3], Not(HasSubstr("chat 1 ")));
    EXPECT_THAT(screens[4], AllOf(StartsWith("Chat restored.\n"), HasSubstr("chat 1 ")));
    EXPECT_THAT(screens[5], StartsWith("Nothing to undo.\n"));
    EXPECT_THAT(screens[6], StartsWith("Choose a chat number.\n"));
    EXPECT_THAT(screens[7], HasSubstr(" 1  Claude Code  app  chat 13  Idle\nr 1 restore"));
    EXPECT_THAT(screens[8], StartsWith("Chat restored.\n\nArchive   \nNo chats here."));
    // Notices such as `Nothing to undo.` belong to the screen, not to the error stream.
    EXPECT_EQ(errors, "");
}

TEST_F(TerminalList, ShowsARefusalAndGoesOn) {
    start_with_chats();
    lock()->store.sessions.find("5")->session.state = SessionState::Working;
    // Number 1 is chat 5 here: a working chat is listed before newer idle ones. The second screen
    // shows that the list goes on after the refusal.
    EXPECT_EQ(run("a 1\n").size(), 2);
    EXPECT_EQ(errors, "Wait until this chat finishes before archiving it.\n");
    EXPECT_EQ(status, 0);
}

TEST_F(TerminalList, SaysWhyItCannotStart) {
    // No core was started, so nobody listens on the socket yet.
    run("");
    EXPECT_EQ(errors, "Open Pelko on this computer first.\n");
    EXPECT_EQ(status, 1);

    home.make_folder(".pelko");
    auto listener = test::must(LocalListener::bind(config.socket_path()));
    // A reply without `ok` means an app that does not know the request. An empty or misshapen
    // reply shows the parser's own words. None of these ends with a line break; closing the stream
    // ends them.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"stdout":null,"exitCode":0})", "Update the running Pelko app to use chats.\n"},
        {"", "EOF while parsing a value at line 1 column 0\n"},
        {R"({"ok":5})", "invalid type: integer `5`, expected a sequence\n"}};
    for (const auto& [reply, expected] : cases) {
        TaskGroup server;
        server.spawn("server", [&] {
            auto stream = test::must(listener.accept());
            test::must(stream.read_line());
            test::must(stream.write(reply));
        });
        run("");
        EXPECT_EQ(errors, expected);
    }
}

TEST_F(TerminalList, NamesAChatWithoutATitleAsTheWindowDoes) {
    home.make_folder(".pelko");
    auto listener = test::must(LocalListener::bind(config.socket_path()));
    const auto chat = [](std::string_view title, std::string_view more = "") {
        return fmt::format(R"({{"id":"c","agent":"codex","project":"app","cwd":"/srv/app",)"
                           R"("title":"{}","state":"idle","lastActive":"","live":false{}}})",
                           title, more);
    };
    // The second title is made of an escape character, a tab and a space, written as JSON escapes.
    // Nothing visible is left of it, so it counts as no title.
    const std::string chats[] = {chat(""), chat(R"(\u001b\t )"),
                                 chat("", R"(,"routine":"Nightly check")"), chat("Fix the build"),
                                 chat("Checked 3 repos", R"(,"routine":"Morning check")")};
    TaskGroup server;
    server.spawn("server", [&] {
        auto stream = test::must(listener.accept());
        test::must(stream.read_line());
        test::must(stream.write(fmt::format(R"({{"ok":[{}]}})", text::join(chats, ",")) + "\n"));
    });
    const auto screens = run("");

    ASSERT_EQ(screens.size(), 1);
    EXPECT_THAT(text::lines(screens[0]),
                testing::IsSupersetOf(
                    {" 1  Codex  app  Untitled chat  Idle", " 2  Codex  app  Untitled chat  Idle",
                     " 3  Codex  app  Nightly check  Idle", " 4  Codex  app  Fix the build  Idle",
                     // A routine's chat goes by its routine, whatever its own title.
                     " 5  Codex  app  Morning check  Idle"}));
    EXPECT_EQ(errors, "");
}

// Whoever may write to the data folder can listen there in Pelko's place. Their list is not shown,
// and they hear nothing of what is archived.
TEST_F(TerminalList, AsksNoOtherUsersSocket) {
    // Changing to another user takes root.
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    // The other user must be able to pass through the home folder to reach `shared`.
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const Path shared = home.make_folder("shared");
    // Anyone may make entries there, as in `/tmp`, so the other user can set up the data folder
    // first.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    config.data_home = shared / "pelko";
    test::OtherUsersSocket theirs(config.data_home, R"({"ok":[]})"
                                                    "\n");
    ASSERT_EQ(theirs.failure(), "");

    EXPECT_THAT(run("q\n"), testing::IsEmpty());
    EXPECT_EQ(errors, fmt::format("Another user listens on {}, not your Pelko. Nothing was sent "
                                  "there.\n",
                                  config.socket_path()));
    EXPECT_EQ(status, 1);
    // Not even the request for the list was sent: the owner is checked before the first byte.
    EXPECT_EQ(theirs.next_heard(), 0u);
}

TEST_F(TerminalList, GivesEachPieceOfAReplyItsOwnTime) {
    test::TestClock clock(test::TestClock::Pace::Frozen);
    home.make_folder(".pelko");
    auto listener = test::must(LocalListener::bind(config.socket_path()));
    // Sends the pieces with `between` of clock time before each one, while `run` reads them.
    const auto serve = [&](std::vector<std::string> pieces, Duration between) {
        std::atomic<bool> done = false;
        std::jthread server([&] {
            auto stream = test::must(listener.accept());
            test::must(stream.read_line());
            for (const auto& piece : pieces) {
                // Time moves on only once the list waits again.
                std::this_thread::sleep_for(50ms);
                clock.advance(between);
                // The list may have given up and closed its end; then there is no point in sending
                // more.
                if (!stream.write(piece)) break;
            }
            // Keeps time moving until the list has returned, or a wait for a piece that does not
            // come would last forever on a frozen clock.
            while (!done) {
                std::this_thread::sleep_for(20ms);
                clock.advance(between);
            }
        });
        run("");
        // Lets the server's loop end; its thread is joined when `serve` returns.
        done = true;
    };

    // Three pieces at 10 seconds each take 30 in all, longer than the 16 seconds of silence that
    // fail below. So the limit starts anew with each piece.
    serve({R"({"ok")", ":[]", "}\n"}, 10s);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(status, 0);

    serve({}, 16s);
    // The text for `EAGAIN`, which Linux gives when a read on a socket runs out of time.
    EXPECT_EQ(errors, "Resource temporarily unavailable (os error 11)\n");
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace pelko::terminal
