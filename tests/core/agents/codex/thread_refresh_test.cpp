#include "core/agents/codex/thread_refresh.h"

#include <csignal>

#include "base/files.h"
#include "base/process.h"

#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/sessions/state.h"
#include "tests/core/agents/codex/fake_app_server.h"
#include "tests/core/agents/codex/outside_chat.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::codex {
namespace {

using namespace test::rollout;

/// Comes before the chat's core and goes after it. A clock that were itself the first base would
/// have its vtable pointer rewritten by the fixture's destructor while the core still reads it.
struct ReplacedClock {
    test::TestClock clock;
};

class CodexThreadRefresh : private ReplacedClock, public OutsideChat {
protected:
    void list_thread(std::string_view originator) {
        write_rollout(originator);
        test.home.write(test.config.codex_home / "session_index.jsonl",
                        fmt::format(R"({{"id":"T","thread_name":"Named","updated_at":"{}"}})",
                                    rfc3339(wall_now())));
    }
    /// Whether the thread is a live chat once that much time has passed.
    bool is_live_after(Duration time) {
        clock.advance(time);
        refresh_codex_threads(test);
        return test.lock()->store.sessions.contains("T");
    }
};

TEST_F(CodexThreadRefresh, AThreadIsLiveWhileItIsRecentAndQuietAfterwards) {
    list_thread("codex_exec");
    test.home.append(rollout, turn_event("task_started"));
    const auto codex = run_codex();
    ASSERT_TRUE(is_live_after(1s));
    EXPECT_EQ(chat().state(), SessionState::Working);
    EXPECT_EQ(chat().record().title, "Named");

    test.home.append(rollout, turn_event("task_complete"));
    ASSERT_TRUE(is_live_after(10s));
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_TRUE(chat().record().closed);

    test.lock()->store.pins.insert("T");
    EXPECT_TRUE(is_live_after(3h));
    test.lock()->store.pins.clear();
    EXPECT_FALSE(is_live_after(10s));
    EXPECT_EQ(test.lock()->codex->quiet_threads["T"].title, "Named");
}

TEST_F(CodexThreadRefresh, ATurnWhoseCodexWasKilledDoesNotRunOn) {
    list_thread("codex_exec");
    test.home.append(rollout, turn_event("task_started"));
    std::optional codex = run_codex();
    ASSERT_TRUE(is_live_after(1s));
    EXPECT_EQ(chat().state(), SessionState::Working);

    // Killed, it never wrote the end of its turn. Its files close only once it has ended, which a
    // busy machine may take a moment for.
    codex->send_signal(SIGKILL);
    codex->wait();
    codex.reset();
    ASSERT_TRUE(is_live_after(10s));
    EXPECT_EQ(chat().state(), SessionState::Idle);
    // So the chat also reads when it is made anew from the files, as after a restart.
    test.lock()->store.sessions.erase("T");
    ASSERT_TRUE(is_live_after(10s));
    EXPECT_EQ(chat().state(), SessionState::Idle);
}

TEST_F(CodexThreadRefresh, ATurnWhoseProcessIsKnownToHaveEndedDoesNotRunOn) {
    list_thread("pelko");
    test.home.append(rollout, turn_event("task_started"));
    const auto codex = run_codex();
    test.add_session("T", AgentKind::Codex);
    {
        const auto state = test.lock();
        state->store.sessions.find("T")->closed = true;
        state->store.sessions.find("T")->active_at = wall_now();
    }
    ASSERT_TRUE(is_live_after(1s));
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_TRUE(chat().record().closed);
}

// Nothing tells a Pelko that started again of the end of a `codex exec` that it saw: no hook
// comes for a kill, the process that it saw is forgotten, and its record, made from the thread list
// or from hooks, may still read as running. A reply, also one to a card, then finds in Codex's
// files that the run has ended, and resumes its thread: Codex's queue, which no run takes, would
// keep it for good. One to a run that still goes on waits for its hooks.
TEST_F(CodexThreadRefresh, AReplyToAnExecRunThatEndedUnseenResumesItsThread) {
    test.start();
    list_thread("codex_exec");
    // In a folder that is there, for the thread to be resumed in.
    test.home.write(rollout, meta("T", "codex_exec", "cli", test.home.path().native()));
    const auto resumes = [&](bool answers_card) {
        FakeAppServer server(test.home);
        test::must(codex_send_reply(test, "T", {.text = "Go on", .answers_card = answers_card}));
        const auto resume = server.greet();
        EXPECT_EQ(resume["method"], "thread/resume");
        EXPECT_EQ(resume["params"]["threadId"], "T");
        EXPECT_EQ(server.begin_turn(server.open_thread(resume)), "Go on");
        server.end_turn("completed", "Went on.");
        server.exit(0);
        EXPECT_TRUE(test::eventually([&] { return !test.lock()->codex->live.contains("T"); }));
        test.lock()->store.sessions.erase("T");
    };

    test.home.append(rollout, turn_event("task_started"));
    std::optional codex = run_codex();
    ASSERT_TRUE(is_live_after(10s));
    ASSERT_EQ(chat().state(), SessionState::Working);
    codex.reset();
    {
        SCOPED_TRACE("made from the thread list");
        resumes(true);
    }

    send("UserPromptSubmit");
    ASSERT_FALSE(chat().record().closed);
    {
        SCOPED_TRACE("made from hooks");
        resumes(false);
    }

    test.home.append(rollout, turn_event("task_started"));
    codex = run_codex();
    send("UserPromptSubmit");
    test::must(codex_send_reply(test, "T", {"Use tabs"}));
    EXPECT_TRUE(test.lock()->codex->hooks["T"].note);
    EXPECT_FALSE(test.lock()->codex->live.contains("T"));
}

// A thread that Codex's files no longer list, its rollout moved away, may have been a run of
// `codex exec` that ended unseen, which no message in Codex's queue ever reaches. A reply resumes
// the thread by its id: Codex takes it where it still finds the thread, and where it does not, the
// words come back with what happened.
TEST_F(CodexThreadRefresh, AReplyToAThreadThatCodexNoLongerListsResumesItOrComesBack) {
    test.start();
    list_thread("codex_exec");
    test.home.write(rollout, meta("T", "codex_exec", "cli", test.home.path().native()));
    const auto moved = test.home / "rollout-T.jsonl";
    for (const bool codex_finds_it : {false, true}) {
        SCOPED_TRACE(codex_finds_it ? "Codex finds the thread" : "Codex does not find it");
        test.home.append(rollout, turn_event("task_started"));
        std::optional codex = run_codex();
        ASSERT_TRUE(is_live_after(10s));
        ASSERT_EQ(chat().state(), SessionState::Working);
        codex.reset();
        ASSERT_TRUE(files::rename(rollout, moved));

        FakeAppServer server(test.home);
        test::must(codex_send_reply(test, "T", {.text = "Go on", .answers_card = true}));
        ASSERT_TRUE(test::eventually([&] { return !server.command().empty(); }));
        ASSERT_THAT(server.command(), testing::HasSubstr("app-server"));
        const auto resume = server.greet();
        EXPECT_EQ(resume["method"], "thread/resume");
        EXPECT_EQ(resume["params"]["threadId"], "T");
        if (codex_finds_it) {
            EXPECT_EQ(server.begin_turn(server.open_thread(resume)), "Go on");
            server.end_turn("completed", "Went on.");
        } else {
            server.refuse(resume, "no rollout found for thread id T");
        }
        server.exit(0);
        ASSERT_TRUE(test::eventually([&] { return !test.lock()->codex->live.contains("T"); }));
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        EXPECT_NE(chat().state(), SessionState::Working);
        const auto given_back = chat().bodies_with("“Go on”");
        if (codex_finds_it) {
            EXPECT_THAT(given_back, testing::IsEmpty());
        } else {
            // On the one card that tells what Codex said.
            ASSERT_EQ(chat().cards().size(), 1);
            EXPECT_EQ(chat().card().title, "Codex could not start that.");
            EXPECT_THAT(given_back, testing::ElementsAre("no rollout found for thread id T Your "
                                                         "message was not sent. What you wrote: "
                                                         "“Go on”"));
        }
        ASSERT_TRUE(files::rename(moved, rollout));
        const auto state = test.lock();
        state->store.deck.clear();
        state->store.sessions.erase("T");
        state->owned.codex.erase("T");
        state->owned.codex_thread_ids.erase("T");
    }
}

// A thread of Codex's terminal or desktop application that Codex no longer lists, its index lost,
// still has its rollout to tell its kind: a reply goes to Codex's queue, which those take, and no
// app-server of Pelko's takes the thread away from them.
TEST_F(CodexThreadRefresh, AReplyToAnUnlistedThreadOfAnotherCodexGoesToItsQueue) {
    test.start();
    for (const auto* originator : {"codex_cli_rs", "Codex Desktop"}) {
        SCOPED_TRACE(originator);
        list_thread(originator);
        test.home.write(rollout, meta("T", originator, "cli", test.home.path().native()));
        ASSERT_TRUE(is_live_after(10s));
        test::must(files::remove(test.config.codex_home / "session_index.jsonl"));

        test::must(codex_send_reply(test, "T", {.text = "Go on", .answers_card = true}));
        EXPECT_EQ(queued(), "queue|--thread|T|--message|Go on|");
        test::must(files::remove(test.home / "queued"));
        test.lock()->store.sessions.erase("T");
    }
}

// `codex exec resume` holds the rollout from before its first hook, while its last turn is still
// the one that ended: the thread is its, and a reply must not take it away into an app-server.
TEST_F(CodexThreadRefresh, AReplyLeavesTheThreadToARunThatHoldsItsRolloutBeforeItsTurnBegins) {
    list_thread("codex_exec");
    test.home.write(rollout, meta("T", "codex_exec", "cli", test.home.path().native()));
    test.home.append(rollout, turn_event("task_started"));
    test.home.append(rollout, turn_event("task_complete"));
    ASSERT_TRUE(is_live_after(10s));
    ASSERT_TRUE(chat().record().closed);

    const auto codex = run_codex();
    send("SessionStart");
    ASSERT_FALSE(chat().record().closed);
    FakeAppServer server(test.home);
    test::must(codex_send_reply(test, "T", {"Go on"}));
    EXPECT_FALSE(test.lock()->codex->live.contains("T"));
    EXPECT_FALSE(chat().record().closed);
}

TEST_F(CodexThreadRefresh, ANoteThatNoHookCameForIsGivenBack) {
    list_thread("codex-tui");
    test.home.append(rollout, turn_event("task_started"));
    const auto codex = run_codex();
    ASSERT_TRUE(is_live_after(1s));
    ASSERT_TRUE(codex_send_reply(test, "T", {"Hello?"}));
    test.home.append(rollout, turn_event("task_complete"));
    ASSERT_TRUE(is_live_after(10s));
    EXPECT_THAT(*chat().card().body, testing::HasSubstr("“Hello?”"));
}

TEST_F(CodexThreadRefresh, NoticesAnInterruptThatNoHookReported) {
    list_thread("codex-tui");
    auto held = use_tool("PermissionRequest");
    test.home.append(rollout, turn_event("turn_aborted", "t1"));
    ASSERT_TRUE(is_live_after(1s));
    EXPECT_TRUE(held.got_plain_reply());
    EXPECT_EQ(chat().state(), SessionState::Idle);
}

TEST_F(CodexThreadRefresh, AnArchivedChatIsHiddenWhilePelkoHasSomethingOfItsOwn) {
    list_thread("codex-tui");
    ASSERT_TRUE(is_live_after(1s));
    test.lock()->chats.live_items["T"] = {ThreadItem{}};
    const auto archived =
        test.home.make_folder(test.config.codex_home / "archived_sessions") / rollout.filename();

    ASSERT_TRUE(files::rename(rollout, archived));
    ASSERT_TRUE(is_live_after(10s));
    EXPECT_TRUE(chat().record().dormant);

    ASSERT_TRUE(files::rename(archived, rollout));
    ASSERT_TRUE(is_live_after(3h));
    EXPECT_FALSE(chat().record().dormant);
}

}  // namespace
}  // namespace pelko::codex
