/*
 * Runs the hook in its wait mode as a real child process and plays the application on the other
 * end of its socket, to see when it keeps waiting, asks again or gives up. A test starts the
 * application and then takes requests in the order the hooks send them; letting go of a connection
 * looks to the hook like an application that went away. The record under .pelko/waiters is the
 * state that hooks of one session share, and several tests look at it between steps. The last
 * tests call the waiter record, the data folder check and the back-off directly.
 */
#include <gmock/gmock.h>

#include "base/json/value.h"
#include "base/text.h"
#include "hook/connection.h"
#include "hook/data_folder.h"
#include "hook/waiter_file.h"
#include "tests/hook/hook_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/other_user.h"
#include "tests/support/throwaway_accounts.h"

namespace pelko::hook {
namespace {

using test::must;
using testing::HasSubstr;

constexpr std::string_view stop_event = R"({"session_id":"s1","hook_event_name":"Stop"})";
// The tests read and write this path themselves, so it has to stay the one that WaiterFile uses
// for agent claude and session s1, the session in stop_event.
constexpr const char* waiter_name = ".pelko/waiters/claude-9fbd7ad1b3062686f2f504363d9b7531.waiter";

class HookWait : public test::HookFixture {
protected:
    Child start_waiting() const { return start(hook_command({"claude", "wait"}), stop_event); }
    bool has_waiter_file() const { return files::exists(home / waiter_name); }

    /// The waiting hook as Claude Code starts it, with these words on Claude Code's command line:
    /// a shell named claude runs it, and hands on the words, which the hook does not look at.
    Command under_claude(std::vector<std::string> words, Environment variables) const {
        const auto claude = home / "bin/claude";
        // A copy and not a link, because an ancestor is known by the resolved path of its
        // executable, which for a link would be the shell's. It is made once, so that a later call
        // does not write over a program that may be running.
        if (!files::exists(claude)) {
            home.make_folder("bin");
            must(files::copy("/bin/sh", claude));
        }
        auto command = under_shell(hook_command({"claude", "wait"}, std::move(variables)));
        command.program = claude;
        command.arguments.insert(command.arguments.end(), words.begin(), words.end());
        return command;
    }
};

TEST_F(HookWait, OutlastsAnAbsentAndARestartingApplication) {
    auto hook = start_waiting();
    // The record shows that the hook is already waiting while there is no application, which is
    // started only after this.
    ASSERT_TRUE(test::eventually([&] { return has_waiter_file(); }));
    EXPECT_EQ(must(files::status(home / ".pelko/waiters")).permissions, 0700u);

    start_application();
    // The request is a temporary, so its connection closes at the end of this statement. That
    // plays the restart, and makes the hook ask a second time.
    const auto since = must(json::parse(next_request().line))["since"].as_int().value();
    // Ten minutes either way, in milliseconds: loose enough for a slow run, yet a time given in
    // seconds would be off by far more.
    EXPECT_LT(std::abs(unix_ms(std::chrono::system_clock::now()) - since), 600'000);
    auto renewed = next_request();
    // The second request repeats the time of the first instead of taking a new one.
    EXPECT_THAT(renewed.line,
                HasSubstr(fmt::format(R"("mode":"wait","since":{},"again":true,"origin")", since)));

    must(renewed.connection.write_line(R"({"stdout":null,"stderr":"go on","exitCode":2})"));
    EXPECT_EQ(outcome_of(hook), "|go on|2");
    // The record goes when the hook ends; the folder stays.
    EXPECT_TRUE(files::entries(home / ".pelko/waiters").empty());
}

TEST_F(HookWait, OnlyTheNewestHookOfASessionKeepsWaiting) {
    start_application();
    auto older = start_waiting();
    auto older_request = next_request();
    EXPECT_THAT(older_request.line, testing::Not(HasSubstr("again")));
    auto newer = start_waiting();
    auto newer_request = next_request();

    // This has to come after the newer hook's request, when its record is in place. Closed sooner,
    // the older hook could still find its own record and ask again.
    older_request.connection.close();
    EXPECT_EQ(outcome_of(older), silence);
    // The older hook leaves the record alone, since it now names the newer one.
    EXPECT_THAT(home.read(waiter_name), testing::EndsWith(fmt::format(" {}\n", newer.pid())));

    // A line that is no valid reply ends the wait, unlike a closed connection, after which the
    // hook would try again.
    must(newer_request.connection.write_line("no reply"));
    EXPECT_EQ(outcome_of(newer), silence);
    EXPECT_FALSE(has_waiter_file());
}

TEST_F(HookWait, EndsWithItsParentWhileTheApplicationHoldsIt) {
    start_application();
    auto shell = start(under_shell(hook_command({"claude", "wait"})), stop_event);
    auto held = next_request();
    ASSERT_TRUE(has_waiter_file());

    ::kill(shell.pid(), SIGKILL);
    // The hook is not the test's own child, so it cannot be waited for. It shares the shell's
    // output, though, and that reaches its end only once the hook has gone too, so the record can
    // be checked after this.
    EXPECT_EQ(must(soon([&] { return shell.output.read_all(); })), "");
    EXPECT_FALSE(has_waiter_file());
}

// An editor drives the run with stream-json, and it exits once the editor closes its input.
TEST_F(HookWait, AnAttendedPrintRunIsHeldOnlyWhileItsProgramCanStillSendIt) {
    home.write("event.json", stop_event);
    // Claude Code reads its input; the hook gets its event on an input of its own.
    auto command = under_claude({"--print", "--input-format", "stream-json"},
                                {{"CLAUDE_CODE_SESSION_ATTENDED", "1"}});
    // The hook runs in the background with the event file as its input, while cat reads the
    // shell's input until the test closes it. The final wait keeps the shell alive after that;
    // otherwise the hook might end because its parent died and not because the input closed.
    command.arguments.at(1) = fmt::format(R"("$0" "$@" <{} & cat >/dev/null; wait)",
                                          text::shell_quoted((home / "event.json").string()));
    start_application();

    auto driven = must(Child::spawn(command));
    auto request = next_request();
    EXPECT_THAT(request.line, HasSubstr(R"("mode":"wait")"));
    must(request.connection.write_line(R"({"stdout":"woken"})"));
    // The reply is sent before the input closes, and is still handed on. Without the close, cat
    // would keep the shell running.
    driven.input.close();
    EXPECT_EQ(outcome_of(driven), "woken||0");

    auto closed = must(Child::spawn(command));
    auto held = next_request();
    // Here the input closes with no reply given, so the hook lets go of the application by itself.
    closed.input.close();
    EXPECT_EQ(outcome_of(closed), silence);
    EXPECT_EQ(next_line(held.connection), "(closed)");
    EXPECT_FALSE(has_waiter_file());
}

TEST_F(HookWait, AnUnattendedSessionTriesOnce) {
    const auto command = hook_command({"claude", "wait"}, {{"CLAUDE_CODE_SESSION_ATTENDED", "0"}});
    auto alone = start(command, stop_event);
    EXPECT_EQ(outcome_of(alone), silence);

    start_application();
    auto dropped = start(command, stop_event);
    // The request is dropped at once, and its connection with it. An attended hook would ask
    // again; this one ends, and has made no record of itself.
    next_request();
    EXPECT_EQ(outcome_of(dropped), silence);
    EXPECT_FALSE(files::exists(home / ".pelko/waiters"));
}

TEST_F(HookWait, APrintRunIsNotHeldWhereAReplyCouldStillWakeTheSession) {
    const Environment unattended{{"CLAUDE_CODE_SESSION_ATTENDED", "0"}};
    start_application();
    struct Case {
        std::vector<std::string> words;
        Environment variables;
    };
    // The application never answers, so a hook that reached it would wait on.
    const Case print_runs[] = {
        {{"-p", "--output-format", "json"}, unattended},
        {{"-p", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json"},
         unattended},
        // Not said to be unattended, but nothing more can come on its input, which has ended.
        {{"-p"}, {}},
    };
    for (const auto& [words, variables] : print_runs) {
        auto run = start(under_claude(words, variables), stop_event);
        EXPECT_EQ(outcome_of(run), silence) << words.back();
    }

    // The first is unattended but has no print flag, and the second is attended. Either difference
    // is enough for the request to be sent and its answer handed on.
    const Case held[] = {
        {{"--input-format", "stream-json"}, unattended},
        {{"--resume", "s1"}, {{"CLAUDE_CODE_SESSION_ATTENDED", "1"}}},
    };
    for (const auto& [words, variables] : held) {
        auto hook = start(under_claude(words, variables), stop_event);
        auto request = next_request();
        EXPECT_THAT(request.line, HasSubstr(R"("mode":"wait")")) << words.front();
        must(request.connection.write_line(R"({"stdout":"woken"})"));
        EXPECT_EQ(outcome_of(hook), "woken||0") << words.front();
    }
}

TEST_F(HookWait, AWaiterYieldsOnlyToABelievableNewerOne) {
    const WaiterFile file(home / ".pelko", Agent::Claude, "s1", {.started = 100, .pid = 7});
    // The second record's start time is too large for 64 bits, so it must not pass for a newer
    // waiter.
    const std::string own = "100 7\n", far_future = "99999999999999999999999 1\n";
    struct Case {
        std::string found;
        bool supersedes;
        std::string left;
    };
    // The start time decides, and the pid only breaks a tie: against "100 7", "100 8" is newer,
    // but "99 9" is not, for all its higher pid. Words after the first two are ignored, and text
    // that is no record supersedes nobody. Asking leaves the file as it was.
    const Case cases[] = {
        {own, false, own},    {"101 1 more", true, "101 1 more"}, {"100 8", true, "100 8"},
        {"99 9", false, own}, {far_future, false, own},           {"two words", false, "two words"},
    };
    for (const auto& [found, supersedes, left] : cases) {
        home.write(waiter_name, found);
        EXPECT_EQ(file.is_superseded(), supersedes) << found;
        EXPECT_EQ(home.read(waiter_name), left) << found;
    }

    home.write(waiter_name, own);
    // Started at 99, this waiter yields to the record of 100. The Codex one has the same session
    // and start, but does not yield, as records are kept apart by agent.
    EXPECT_TRUE(WaiterFile(home / ".pelko", Agent::Claude, "s1", {99, 1}).is_superseded());
    EXPECT_FALSE(WaiterFile(home / ".pelko", Agent::Codex, "s1", {99, 1}).is_superseded());
    EXPECT_EQ(home.read(waiter_name), own);
}

// A link that another user placed, or a folder that another user can change, could lead the hook
// into any folder of the user's, there to make folders and write its record.
TEST_F(HookWait, NamesItselfOnlyInADataFolderReachedAsTheApplicationWouldReachIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to give a link to another user";
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const Path shared = home.make_folder("shared");
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const Path data = home.make_folder("private");
    ASSERT_EQ(chmod(data.c_str(), 0700), 0);
    must(files::create_link(data, shared / "link"));
    // This changes the owner of the link itself; the folder it leads to stays the user's own, with
    // mode 0700. So only the link can be the reason to write no record.
    ASSERT_EQ(lchown((shared / "link").c_str(), test::nobody, test::nobody), 0);
    auto ours = must(LocalListener::bind(data / "pelko.sock"));

    auto hook = start(
        hook_command({"claude", "wait"}, {{"PELKO_HOME", (shared / "link").string()}}), stop_event);
    auto connection = must(soon([&] { return ours.accept(); }));
    EXPECT_THAT(next_line(connection), HasSubstr(R"("mode":"wait")"));
    // The untrusted way costs the hook its record, not its answer: it still reaches the
    // application's socket through the link. By the time the request is in, a record would have
    // been made.
    EXPECT_FALSE(files::exists(data / "waiters"));
    must(connection.write_line(R"({"stdout":"ours"})"));
    EXPECT_EQ(outcome_of(hook), "ours||0");
}

// The agent's project is the hook's working folder: no data folder is made there, nor below it.
TEST_F(HookWait, AnEmptyOrRelativeHomeOrARelativeDataFolderIsRefusedAndNothingIsMadeInTheProject) {
    const Path project = home.make_folder("project");
    const std::pair<Environment, std::string_view> refusals[] = {
        {{{"HOME", ""}}, "HOME is set but empty"},
        {{{"HOME", "inner"}}, "HOME is set to inner, which is not a full path"},
        {{{"PELKO_HOME", "inner"}}, "PELKO_HOME is set to inner, which is not a full path"},
    };
    for (const auto& [variables, why] : refusals) {
        SCOPED_TRACE(why);
        auto command = hook_command({"claude", "wait"}, variables);
        // A relative "inner" would be resolved from here, so a folder made by mistake would show
        // up in the project.
        command.folder = project;
        auto hook = start(command, stop_event);
        // The reason goes to standard error and the exit code stays 0, so standard output holds
        // nothing that the agent could take for an answer.
        EXPECT_EQ(outcome_of(hook),
                  fmt::format("|pelko-hook: {}, so Pelko cannot be reached.\n|0", why));
        EXPECT_TRUE(files::entries(project).empty());
    }
}

TEST_F(HookWait, OpensADataFolderOnlyAlongAWayThatNoOtherUserCanChange) {
    const auto missing = test::ThrowawayAccounts::missing();
    if (missing) GTEST_SKIP() << *missing;
    const auto accounts = must(test::ThrowawayAccounts::create());
    const Path above = home / "above";
    struct Case {
        std::string_view name;
        // A function and not a path, because the cases share the same names: each layout can be
        // built only after the one before it has been cleared away.
        std::function<Path()> make;
        bool opens;
    };
    // Gives the path of a data folder that does not exist yet; only the folder above it is made,
    // with the given group and permissions.
    const auto folder = [&](mode_t permissions, gid_t group = getegid()) {
        home.make_folder(above);
        EXPECT_EQ(chown(above.c_str(), -1, group), 0);
        must(files::set_permissions(above, permissions));
        return above / "pelko";
    };
    // Group write permission alone does not decide: 0775 opens with the process's own group and is
    // refused with the three others. Mode 0777 is refused but 01777 opens, since in a sticky
    // folder users cannot rename or remove what belongs to someone else.
    const Case cases[] = {
        {"in a folder that every user can write to", [&] { return folder(0777); }, false},
        {"in a folder that another member of its group can write to",
         [&] { return folder(0775, accounts.shared_group); }, false},
        {"in a folder of a group that nobody is in",
         [&] { return folder(0775, accounts.empty_group); }, false},
        {"in a folder of another user's own group",
         [&] { return folder(0775, accounts.users_group); }, false},
        {"in a folder of the user's own group whose access list names another user",
         [&] {
             const Path data = folder(0755);
             // The entry is added after the mode is set. Once a folder has an access list, chmod
             // changes the list's mask, and 0755 would take the write permission away again.
             must(test::let_user_write(above, accounts.user));
             return data;
         },
         false},
        {"through another user's link",
         [&] {
             // The last case opens in a folder of this same mode, so the refusal here comes from
             // who owns the link.
             folder(01777);
             must(files::create_link(home.make_folder("mine"), above / "link"));
             EXPECT_EQ(lchown((above / "link").c_str(), accounts.user, accounts.users_group), 0);
             return above / "link/pelko";
         },
         false},
        {"in a folder of the user's own group, through the user's own link",
         [&] {
             folder(0775);
             // The target is relative to the home, so the path returned below leads to
             // above/pelko.
             must(files::create_link("above/.", home / "mine"));
             return home / "mine/pelko";
         },
         true},
        {"in a sticky folder that every user can write to", [&] { return folder(01777); }, true},
    };
    for (const auto& [name, make, opens] : cases) {
        SCOPED_TRACE(name);
        must(files::remove_tree(above));
        // "mine" is a folder in one case and a link in another, so a leftover would stand in the
        // way of the next layout.
        must(files::remove_tree(home / "mine"));
        const Path data = make();
        EXPECT_EQ(bool(open_data_folder(data.string())), opens);
        // Opening makes the folder when it is missing, and a refusal must leave nothing behind.
        EXPECT_EQ(files::exists(data), opens);
        if (opens) {
            EXPECT_EQ(must(files::status(data)).permissions, 0700u);
        }
    }
}

TEST(HookBackOff, DoublesUpToThreeSecondsAndRestartsAfterALastingConnection) {
    BackOff back_off;
    // Each pause doubles the last, and 2000 would give 4000, so it is held at 3000. A connection
    // of 1999 ms is just too short to count as lasting.
    for (const auto pause : {250ms, 500ms, 1000ms, 2000ms, 3000ms, 3000ms}) {
        back_off.connection_ended(1999ms);
        EXPECT_EQ(back_off.next_pause(), pause);
    }
    // Exactly two seconds is enough to start over from the shortest pause.
    back_off.connection_ended(2s);
    EXPECT_EQ(back_off.next_pause(), 250ms);
}

}  // namespace
}  // namespace pelko::hook
