#include <gmock/gmock.h>

#include <functional>
#include <thread>

#include "base/json/codec.h"
#include "base/process.h"
#include "core/agent_files/claude/locations.h"
#include "core/agents/claude/control_response.h"
#include "core/chats/thread_view.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/replies/answers.h"
#include "core/replies/hook_events.h"
#include "core/replies/send.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/sessions/words.h"
#include "core/state/changes.h"
#include "core/store/cards.h"
#include "platform/processes.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/claude_run.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::claude {
namespace {

using sessions::HookWait;
using test::ClaudeRun;
using testing::StartsWith;

const json::Value list_files = json::Object{{"command", "ls"}};
const json::Value run_tests = json::Object{{"command", "make test"}};

/// How many processes this one holds a descriptor of. Other descriptors come and go with the
/// core's own work (its saves, its sockets), and would make a count of them all a guess.
std::ptrdiff_t held_processes() {
    std::ptrdiff_t held = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        held += target.find("pidfd") != std::string::npos;
    }
    return held;
}

class HookEventsTest : public testing::Test {
protected:
    Result<void> send_note(std::string text, SendMode mode = SendMode::NextStep) {
        return sessions::send_note_by_hooks(test.lock(), chat.id, std::move(text), mode,
                                            wall_now());
    }
    Result<void> stop() { return sessions::stop_chat_turn(test.lock(), chat.id, wall_now()); }
    test::HookRun pre_tool(const json::Value& input, json::Object members = {}) {
        return chat.tool_event("PreToolUse", "Bash", input, std::move(members));
    }
    test::HookRun ask_for_reply() {
        const json::Object question{{"question", " What is your reply? "}};
        return chat.tool_event("PreToolUse", "AskUserQuestion",
                               json::Object{{"questions", json::Array{question}}});
    }

    /// The shell under Claude Code's name, for the processes that the hooks come from to run.
    Path claude_program() const {
        auto path = test.home / "claude";
        if (!std::filesystem::exists(path)) std::filesystem::copy_file("/bin/sh", path);
        return path;
    }
    /// `event` from `hooks`, which `by` runs, answered at once as the local socket does, which
    /// then keeps the process above the hook for its chat.
    void send_answered(const ClaudeRun& by, const test::HookedChat& hooks, std::string_view event,
                       const json::Object& members = {}) {
        ASSERT_TRUE(hooks.send(event, members).got_plain_reply());
        replies::keep_agent_of_hook(
            test, "claude", hooks.id, [&] { return by.process(); }, hooks.origin.ancestors, event);
    }

    test::TestCore test;
    test::HookedChat chat{test.core(), test.home.path()};
};

TEST_F(HookEventsTest, ASessionGoesFromItsPromptToItsEnd) {
    chat.send("SessionStart", {{"transcript_path", "/t.jsonl"}});
    EXPECT_EQ(chat.state(), SessionState::Idle);

    chat.send("UserPromptSubmit", {{"prompt", "task: fix the build\nplease"}, {"prompt_id", "p1"}});
    EXPECT_EQ(chat.state(), SessionState::Working);
    EXPECT_TRUE(pre_tool(list_files).got_plain_reply());

    chat.send("Stop", {{"last_assistant_message", "Fixed."}, {"prompt_id", "p1"}});
    chat.send("UserPromptSubmit", {{"prompt", "arrives late"}, {"prompt_id", "p1"}});
    EXPECT_EQ(chat.card().title, "Fixed.");
    EXPECT_EQ(chat.card().session_title, "Fix the build");

    chat.send("SessionEnd");
    EXPECT_EQ(chat.state(), SessionState::Finished);
    EXPECT_TRUE(chat.record().closed && chat.card().allow_note);
    EXPECT_EQ(chat.record().transcript, "/t.jsonl");

    chat.send("UserPromptSubmit", {{"prompt", "again"}, {"prompt_id", "p2"}});
    EXPECT_TRUE(chat.cards().empty());
    chat.send("SessionEnd");
    EXPECT_TRUE(test.lock()->sessions->hooks.empty());
}

// `claude --resume` in a second terminal runs the chat in a second process while the first waits
// on a card. The end of the second ends nothing of the first's: its card and its held hook stay.
// So does the end of a third whose SessionEnd hook, started as it went, finds no run above it, and
// that of a fourth killed unseen; then the first ends too.
TEST_F(HookEventsTest, TheEndOfOneOfTheChatsProcessesLeavesTheOthersHooksAlone) {
    const auto program = claude_program();
    const ClaudeRun first_run(program);
    const auto first = first_run.hooks_of(chat);
    first.send("SessionStart", {{"source", "startup"}});
    first.send("UserPromptSubmit", {{"prompt", "Fix it"}, {"prompt_id", "p1"}});
    auto asked = first.request("Bash", run_tests);
    ASSERT_TRUE(asked.is_held());
    const auto expect_first_waits = [&] {
        EXPECT_TRUE(asked.is_held());
        EXPECT_EQ(chat.card().kind, CardKind::Permission);
        EXPECT_FALSE(chat.record().closed);
        EXPECT_EQ(chat.state(), SessionState::NeedsYou);
    };

    const ClaudeRun second_run(program);
    second_run.hooks_of(chat).send("SessionStart", {{"source", "resume"}});
    second_run.hooks_of(chat).send("SessionEnd", {{"reason", "prompt_input_exit"}});
    expect_first_waits();

    const ClaudeRun third_run(program);
    third_run.hooks_of(chat).send("SessionStart", {{"source", "resume"}});
    third_run.kill();
    chat.send("SessionEnd", {{"reason", "prompt_input_exit"}});
    expect_first_waits();

    const ClaudeRun killed_run(program);
    killed_run.hooks_of(chat).send("SessionStart", {{"source", "resume"}});
    killed_run.kill();
    first.send("SessionEnd", {{"reason", "prompt_input_exit"}});
    EXPECT_TRUE(asked.got_plain_reply());
    EXPECT_THAT(chat.cards(), testing::IsEmpty());
    EXPECT_TRUE(test.lock()->sessions->runs.empty());
}

// Since Pelko started, only the first terminal's Claude Code has spoken; the second, unheard, is
// killed, and its SessionEnd hook finds no process above it. The first still runs, so it is not the
// one that ended: the chat, its card and its held hook stay.
TEST_F(HookEventsTest, AnUnheardProcessThatEndsLeavesTheChatToTheOneThatRuns) {
    const auto program = claude_program();
    const ClaudeRun first_run(program);
    auto asked = first_run.hooks_of(chat).request("Bash", run_tests);
    ASSERT_TRUE(asked.is_held());

    chat.send("SessionEnd", {{"reason", "other"}});
    EXPECT_TRUE(asked.is_held());
    EXPECT_EQ(chat.card().kind, CardKind::Permission);
    EXPECT_FALSE(chat.record().closed);
    EXPECT_EQ(chat.state(), SessionState::NeedsYou);
}

// Claude Code starts its SessionEnd hook as it goes and does not wait for it, so the hook may find
// no process above it while the run, here a `claude -p` past its turn, is not yet seen to end.
// Whether Pelko sees the run end before or after it hears that SessionEnd, the chat's session has
// ended once its last run has gone, and its finished card takes a reply, which resumes it.
TEST_F(HookEventsTest, AChatsSessionEndsWithItsLastRunWhicheverEndIsHeardFirst) {
    const auto program = claude_program();
    for (const bool run_ends_first : {true, false}) {
        SCOPED_TRACE(run_ends_first ? "the run ends first" : "its SessionEnd comes first");
        chat.id = run_ends_first ? "ended-first" : "told-first";
        const ClaudeRun run(program);
        const auto hooks = run.hooks_of(chat);
        hooks.send("SessionStart", {{"source", "startup"}});
        hooks.send("UserPromptSubmit", {{"prompt", "Say one"}, {"prompt_id", "p1"}});
        hooks.send("Stop", {{"last_assistant_message", "One."}, {"prompt_id", "p1"}});
        ASSERT_EQ(chat.card().title, "One.");
        EXPECT_FALSE(chat.card().allow_note);

        if (run_ends_first) run.kill();
        chat.send("SessionEnd", {{"reason", "other"}});
        if (!run_ends_first) {
            EXPECT_FALSE(chat.record().closed);
            run.kill();
        }
        EXPECT_TRUE(test::eventually([&] { return chat.record().closed; }));
        EXPECT_TRUE(chat.card().allow_note);
        EXPECT_EQ(chat.state(), SessionState::Finished);

        // A SessionEnd heard late ends nothing twice.
        const auto card = chat.card();
        chat.send("SessionEnd", {{"reason", "other"}});
        ASSERT_EQ(chat.cards().size(), 1);
        EXPECT_EQ(chat.card().id, card.id);
        EXPECT_TRUE(chat.card().allow_note);
        EXPECT_EQ(chat.state(), SessionState::Finished);
    }
}

// A chat followed to the end of its last run: that end lets go of the process kept above its
// hooks, and a SessionEnd heard after it, late, ends nothing twice.
TEST_F(HookEventsTest, AFollowedChatsEndLetsGoOfItsRunAndALateSessionEndChangesNothing) {
    const auto program = claude_program();
    const ClaudeRun run(program);
    const auto hooks = run.hooks_of(chat);
    const auto send = [&](std::string_view event, const json::Object& members) {
        send_answered(run, hooks, event, members);
    };
    send("SessionStart", {{"source", "startup"}});
    send("UserPromptSubmit", {{"prompt", "Say one"}, {"prompt_id", "p1"}});
    send("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", run_tests}});
    ASSERT_TRUE(test.lock()->sessions->hook_agents.contains(chat.id));

    chat.send("SessionEnd", {{"reason", "other"}});
    run.kill();
    const auto ended = [&] {
        const auto state = test.lock();
        const auto* record = state->store.sessions.find(chat.id);
        return !state->sessions->chats_left_to_runs.contains(chat.id) &&
               (!record || record->closed);
    };
    ASSERT_TRUE(test::eventually(ended));
    EXPECT_FALSE(test.lock()->sessions->hook_agents.contains(chat.id));

    chat.send("SessionEnd", {{"reason", "other"}});
    EXPECT_TRUE(ended());
    EXPECT_THAT(chat.cards(), testing::IsEmpty());
}

// Two terminals run the chat when a SessionEnd hook finds no run above it, and the second ends:
// the wait for the chat's last run holds no descriptor of the run that ended.
TEST_F(HookEventsTest, TheWaitForAChatsLastRunLetsGoOfEachRunThatEnds) {
    const auto program = claude_program();
    const ClaudeRun first(program);
    const ClaudeRun second(program);
    first.hooks_of(chat).send("UserPromptSubmit", {{"prompt", "Say one"}});
    second.hooks_of(chat).send("SessionStart", {{"source", "resume"}});
    const auto before = held_processes();
    chat.send("SessionEnd", {{"reason", "other"}});
    ASSERT_TRUE(test::eventually([&] { return held_processes() == before + 1; }));

    second.kill();
    ASSERT_TRUE(test::eventually([&] { return second.process().has_ended(); }));
    EXPECT_EQ(held_processes(), before + 1);
    EXPECT_FALSE(chat.record().closed);

    first.kill();
    EXPECT_TRUE(test::eventually([&] { return held_processes() == before; }));
    EXPECT_TRUE(test::eventually([&] {
        const auto state = test.lock();
        const auto* record = state->store.sessions.find(chat.id);
        return !record || record->closed;
    }));
}

// The chat's session ends by another road while its follower waits on a run that goes on with
// another chat (`/clear`): a later follower of the chat, resumed and closed in a third terminal,
// is not left to it.
TEST_F(HookEventsTest, AFollowerOfAChatThatEndedMeanwhileLeavesTheNextToAFollowerOfItsOwn) {
    const auto program = claude_program();
    const ClaudeRun first(program);
    const ClaudeRun second(program);
    const auto closed = [&] {
        const auto state = test.lock();
        const auto* record = state->store.sessions.find(chat.id);
        return !record || record->closed;
    };
    first.hooks_of(chat).send("UserPromptSubmit", {{"prompt", "Say one"}});
    second.hooks_of(chat).send("SessionStart", {{"source", "resume"}});
    chat.send("SessionEnd", {{"reason", "other"}});
    second.kill();
    ASSERT_TRUE(test::eventually([&] { return second.process().has_ended(); }));
    first.hooks_of(chat).send("SessionEnd", {{"reason", "clear"}});
    ASSERT_TRUE(closed());

    const ClaudeRun third(program);
    third.hooks_of(chat).send("UserPromptSubmit", {{"prompt", "Say two"}});
    ASSERT_FALSE(closed());
    chat.send("SessionEnd", {{"reason", "other"}});
    third.kill();
    EXPECT_TRUE(test::eventually([&] { return closed(); }));
}

// Pelko quits while a chat is followed to the end of a run that goes on: the follower's wait ends
// with the quit.
TEST_F(HookEventsTest, AQuitEndsTheWaitForAChatsLastRun) {
    const auto program = claude_program();
    const ClaudeRun run(program);
    run.hooks_of(chat).send("UserPromptSubmit", {{"prompt", "Say one"}});
    const auto before = held_processes();
    chat.send("SessionEnd", {{"reason", "other"}});
    ASSERT_TRUE(test.lock()->sessions->chats_left_to_runs.contains(chat.id));
    // The follower waits once it holds the run a second time.
    ASSERT_TRUE(test::eventually([&] { return held_processes() == before + 1; }));
    test.core().tasks.stop();
    EXPECT_FALSE(run.process().has_ended());
}

// Since Pelko started, neither terminal's Claude Code has spoken, and the second ends: the chat
// stays open only when Claude Code's sessions folder tells of another of its processes that still
// runs it.
TEST_F(HookEventsTest, AnEndWhileNoProcessIsKnownLeavesTheChatToOneThatItsFilesTellOf) {
    const auto program = claude_program();
    const ClaudeRun first_run(program);
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    const struct {
        const char* what;
        std::optional<std::uint32_t> told_pid;
        bool of_this_chat;
        bool stays_open;
    } cases[] = {
        {"the first runs the chat", first_run.pid(), true, true},
        {"nothing is told", std::nullopt, true, false},
        {"the first runs another chat", first_run.pid(), false, false},
        {"its number runs another program", own_pid, true, false},
    };
    int round = 0;
    for (const auto& [what, told_pid, of_this_chat, stays_open] : cases) {
        SCOPED_TRACE(what);
        chat.id = fmt::format("chat-{}", ++round);
        const auto sessions = test.config.claude_home / "sessions";
        std::filesystem::remove_all(sessions);
        std::filesystem::create_directories(sessions);
        if (told_pid) {
            const auto id = of_this_chat ? chat.id : "another";
            files::write(sessions / fmt::format("{}.json", *told_pid),
                         fmt::format(R"({{"pid":{},"sessionId":"{}"}})", *told_pid, id))
                .value();
        }
        chat.send("UserPromptSubmit", {{"prompt", "Fix it"}});
        const ClaudeRun second_run(program);
        second_run.hooks_of(chat).send("SessionEnd", {{"reason", "prompt_input_exit"}});
        const bool open = [&] {
            const auto state = test.lock();
            const auto* record = state->store.sessions.find(chat.id);
            return record && !record->closed && record->session.state == SessionState::Working;
        }();
        EXPECT_EQ(open, stays_open);
    }
}

// A chat's Claude Code that ran before Pelko started tells of itself first by a tool's hook, not by
// the session's start or a prompt. A second terminal that resumes the chat and ends meanwhile
// leaves it to the first all the same: its work, and the card that it waits on.
TEST_F(HookEventsTest, AProcessFirstHeardByAToolsHookKeepsTheChatWhenASecondOneEnds) {
    const auto program = claude_program();
    const ClaudeRun first_run(program);
    const auto end_second_run = [&](const test::HookedChat& of) {
        const ClaudeRun second_run(program);
        second_run.hooks_of(of).send("SessionStart", {{"source", "resume"}});
        second_run.hooks_of(of).send("SessionEnd", {{"reason", "prompt_input_exit"}});
    };

    auto working = first_run.hooks_of(chat);
    working.id = "working";
    working.tool_event("PreToolUse", "Bash", run_tests);
    end_second_run(working);
    EXPECT_FALSE(working.record().closed);
    EXPECT_EQ(working.state(), SessionState::Working);

    auto waiting = first_run.hooks_of(chat);
    waiting.id = "waiting";
    auto asked = waiting.request("Bash", run_tests);
    ASSERT_TRUE(asked.is_held());
    end_second_run(waiting);
    EXPECT_TRUE(asked.is_held());
    EXPECT_EQ(waiting.card().kind, CardKind::Permission);
    EXPECT_FALSE(waiting.record().closed);
    EXPECT_EQ(waiting.state(), SessionState::NeedsYou);
}

// One Claude Code goes on from chat to chat, as `/clear` and `/resume` take it, each chat's turn
// cut short, so that no Stop hook lets go of the process kept for it. The end of each chat lets go
// of all that Pelko holds of that process for the chat, though it runs on, and of nothing that it
// holds for the chat that the process runs now, whose start may be heard before that end; nor
// does a second terminal's end of that chat.
TEST_F(HookEventsTest, TheEndOfAChatLetsGoOfItsProcessWhichRunsOnWithAnother) {
    const auto program = claude_program();
    const ClaudeRun run(program);
    const ClaudeRun second_terminal(program);
    const auto send = [&](const ClaudeRun& by, std::string_view id, std::string_view event,
                          const json::Object& members = {}) {
        auto hooks = by.hooks_of(chat);
        hooks.id = id;
        send_answered(by, hooks, event, members);
    };
    const auto begin = [&](std::string_view id, std::string_view source) {
        send(run, id, "SessionStart", {{"source", source}});
        send(run, id, "UserPromptSubmit", {{"prompt", "Fix it"}});
        send(run, id, "PreToolUse", {{"tool_name", "Bash"}, {"tool_input", run_tests}});
    };
    const auto held_for = [&](std::string_view id) {
        const auto state = test.lock();
        const auto* runs = lookup(state->sessions->runs, id);
        return (runs ? runs->size() : 0) + state->sessions->hook_agents.contains(id);
    };

    begin("first", "startup");
    EXPECT_EQ(held_for("first"), 2);
    begin("next", "clear");
    send(run, "first", "SessionEnd", {{"reason", "clear"}});
    EXPECT_EQ(held_for("first"), 0);
    EXPECT_EQ(held_for("next"), 2);

    send(second_terminal, "next", "SessionStart", {{"source", "resume"}});
    send(second_terminal, "next", "SessionEnd", {{"reason", "prompt_input_exit"}});
    EXPECT_EQ(held_for("next"), 2);
    auto next = chat;
    next.id = "next";
    EXPECT_EQ(next.state(), SessionState::Working);

    send(run, "next", "SessionEnd", {{"reason", "clear"}});
    const auto state = test.lock();
    EXPECT_THAT(state->sessions->hook_agents, testing::IsEmpty());
    EXPECT_THAT(state->sessions->runs, testing::IsEmpty());
}

/// Two terminals of Claude Code's on the chat: the first begins its turn, and the second resumes
/// it.
class TwoRunsTest : public HookEventsTest {
protected:
    TwoRunsTest() {
        first.send("SessionStart", {{"source", "startup"}});
        second.send("SessionStart", {{"source", "resume"}});
        first.send("UserPromptSubmit", {{"prompt", "Fix it"}, {"prompt_id", "p1"}});
    }

    /// The hooks of `run` ask to run the tests, and the user denies that with `note`, which the
    /// hook writes to its agent, followed from then on.
    void deny_to_followed(const test::HookedChat& hooks, const ClaudeRun& run,
                          std::string_view note) {
        auto asked = hooks.request("Bash", run_tests);
        chat.answer({.action = "deny", .note = std::string(note)});
        ASSERT_FALSE(asked.is_held());
        sessions::settle_reply_hand_over(test, asked.connection, true,
                                         sessions::AgentProcess{run.pid()});
        sessions::follow_answered_agent(test, chat.id, run.process());
    }

    /// A hook of `run` was answered at once, and `run` is the process above it.
    void answered_at_once(const test::HookedChat& hooks, const ClaudeRun& run) {
        hooks.tool_event("PreToolUse", "Bash", list_files);
        replies::keep_agent_of_hook(test, "claude", chat.id, [&] { return run.process(); });
    }

    /// A hook of the chat that no agent stands above any more, heard late.
    void late_hook() {
        replies::keep_agent_of_hook(test, "claude", chat.id, [] { return std::nullopt; });
    }

    enum class Gone { Quit, Killed };

    using WokenTerminal =
        std::function<void(Gone, const test::HookedChat& woken, const ClaudeRun& woken_run,
                           const test::HookedChat& other)>;

    /// For each way in which a terminal goes, a chat of its own runs in two terminals, `woken` and
    /// `other`: a reply has woken the agent of the first, which `woken_run` runs, followed from
    /// then on. `then` goes on from there.
    void for_each_woken_terminal(const WokenTerminal& then) {
        for (const auto gone : {Gone::Quit, Gone::Killed}) {
            SCOPED_TRACE(gone == Gone::Quit ? "quit" : "killed");
            const ClaudeRun woken_run{program};
            const ClaudeRun other_run{program};
            auto woken = woken_run.hooks_of(chat);
            auto other = other_run.hooks_of(chat);
            woken.id = other.id = gone == Gone::Quit ? "chat-quit" : "chat-killed";
            woken.send("SessionStart", {{"source", "startup"}});
            other.send("SessionStart", {{"source", "resume"}});
            woken.send("UserPromptSubmit", {{"prompt", "Fix it"}, {"prompt_id", "p1"}});
            auto waiting = woken.end_turn("Shall I go on?");
            woken.answer({.action = "reply", .note = "Yes, go ahead"});
            ASSERT_EQ(waiting.reply()->exit_code, 2);
            sessions::settle_reply_hand_over(test, waiting.connection, true,
                                             sessions::AgentProcess{woken_run.pid()});
            sessions::follow_answered_agent(test, woken.id, woken_run.process());
            then(gone, woken, woken_run, other);
        }
    }

    /// The terminal of `hooks`, which `run` runs, is quit or killed.
    static void go(Gone gone, const test::HookedChat& hooks, const ClaudeRun& run) {
        if (gone == Gone::Quit) {
            hooks.send("SessionEnd", {{"reason", "prompt_input_exit"}});
        } else {
            run.kill();
        }
    }

    Path program = claude_program();
    const ClaudeRun first_run{program};
    const ClaudeRun second_run{program};
    const test::HookedChat first = first_run.hooks_of(chat);
    const test::HookedChat second = second_run.hooks_of(chat);
};

// What the hooks of each terminal wrote is that terminal's to take: a hook of the second does not
// tell that the first took its words, and the second killed gives back its own words alone, and
// leaves the chat at work to the first, which takes its words as it goes on.
TEST_F(TwoRunsTest, WordsWrittenToOneOfTheChatsProcessesWaitForThatOne) {
    deny_to_followed(first, first_run, "Not the tests");
    deny_to_followed(second, second_run, "Not yet");
    const auto written = [&] {
        return test.lock()
            ->sessions->words.of_chat(chat.id, sessions::Words::Stage::Written)
            .size();
    };
    EXPECT_EQ(written(), 2);

    second_run.kill();
    ASSERT_TRUE(test::eventually([&] { return written() == 1; }));
    EXPECT_THAT(chat.bodies_with("Not yet"),
                testing::ElementsAre(
                    fmt::format("{} What you wrote: “Not yet”", deck::session_gone_reason)));
    EXPECT_EQ(chat.state(), SessionState::Working);

    first.tool_event("PreToolUse", "Bash", list_files);
    EXPECT_EQ(written(), 0);
    EXPECT_THAT(chat.bodies_with("Not the tests"), testing::IsEmpty());
}

// The first terminal waits on a plan's card while the user works in the second: a prompt there, a
// call there like the one asked, its turn's end or its failure. None of them answers the first's
// request, which its own turn's end alone settles.
TEST_F(TwoRunsTest, ATurnInTheSecondTerminalLeavesTheFirstsHeldRequestAlone) {
    const json::Value plan = json::Object{{"plan", "Run the tests, then fix them."}};
    auto asked = first.request("ExitPlanMode", plan, {{"prompt_id", "p1"}});
    ASSERT_TRUE(asked.is_held());
    const auto card_id = chat.card().id;

    second.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
    second.tool_event("PostToolUse", "ExitPlanMode", plan, {{"prompt_id", "s1"}});
    second.send("Stop", {{"last_assistant_message", "Looked."}, {"prompt_id", "s1"}});
    second.send("UserPromptSubmit", {{"prompt", "Once more"}, {"prompt_id", "s2"}});
    second.send("StopFailure", {{"prompt_id", "s2"}});
    EXPECT_TRUE(asked.is_held());
    const auto cards = chat.cards();
    EXPECT_EQ(std::ranges::count(cards, card_id, &Card::id), 1);

    first.send("Stop", {{"last_assistant_message", "Stopped."}, {"prompt_id", "p1"}});
    EXPECT_TRUE(asked.got_plain_reply());
    EXPECT_THAT(chat.cards(), testing::Not(testing::Contains(testing::Field(&Card::id, card_id))));
}

// The user works in the second terminal while the first is still at work: the second's turn ends,
// or fails, before the first's. The chat reads at work all the while, with no card that would
// offer a reply into it; the first's end, the last, is the chat's, with the one finished card.
TEST_F(TwoRunsTest, ATurnThatEndsInOneTerminalLeavesTheChatAtWorkInTheOther) {
    const struct {
        const char* end;
        json::Object members;
    } cases[] = {
        {"Stop", {{"last_assistant_message", "Looked."}, {"prompt_id", "s1"}}},
        {"StopFailure", {{"last_assistant_message", "API Error: overloaded"}, {"prompt_id", "s1"}}},
    };
    int round = 0;
    for (const auto& [end, members] : cases) {
        SCOPED_TRACE(end);
        auto one = first_run.hooks_of(chat);
        auto two = second_run.hooks_of(chat);
        one.id = two.id = fmt::format("chat-{}", ++round);
        one.send("UserPromptSubmit", {{"prompt", "Fix it"}, {"prompt_id", "p1"}});
        one.tool_event("PreToolUse", "Bash", run_tests, {{"prompt_id", "p1"}});

        two.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
        two.send(end, members);
        EXPECT_EQ(one.state(), SessionState::Working);
        EXPECT_THAT(one.cards(), testing::IsEmpty());

        one.tool_event("PostToolUse", "Bash", run_tests, {{"prompt_id", "p1"}});
        EXPECT_EQ(one.state(), SessionState::Working);
        EXPECT_THAT(one.cards(), testing::IsEmpty());

        one.send("Stop", {{"last_assistant_message", "Fixed."}, {"prompt_id", "p1"}});
        EXPECT_EQ(one.state(), SessionState::Finished);
        ASSERT_EQ(one.cards().size(), 1);
        EXPECT_EQ(one.card().kind, CardKind::Finished);
    }
}

// The second terminal's turn ends while the first works, and then the first terminal is closed in
// the midst of its turn: nothing works on the chat any more, and the second's was its last turn.
TEST_F(TwoRunsTest, ATurnEndedAsideFinishesTheChatOnceTheProcessAtWorkEnds) {
    first.tool_event("PreToolUse", "Bash", run_tests, {{"prompt_id", "p1"}});
    second.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
    second.send("Stop", {{"last_assistant_message", "Looked."}, {"prompt_id", "s1"}});
    EXPECT_EQ(chat.state(), SessionState::Working);

    first.send("SessionEnd", {{"reason", "prompt_input_exit"}});
    EXPECT_EQ(chat.state(), SessionState::Finished);
    ASSERT_EQ(chat.cards().size(), 1);
    EXPECT_EQ(chat.card().kind, CardKind::Finished);
    EXPECT_FALSE(chat.record().closed);
}

// A reply woke the first terminal's agent, which is yet to ask for it, when the user works in the
// second terminal: a prompt, a denial that comes back on a notice as its hook went, and the end of
// its turn. None of them is the woken agent's: a reply on the notice is taken, not refused as out
// of reach, and the first asks for both words at once, which reach it once.
TEST_F(TwoRunsTest, ATurnInTheSecondTerminalLeavesAReplyWokenInTheFirstOnItsWay) {
    auto waiting = first.end_turn("Shall I go on?");
    chat.answer({.action = "reply", .note = "Yes, go ahead"});
    ASSERT_EQ(waiting.reply()->exit_code, 2);

    second.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
    auto gone = second.request("Bash", run_tests, {{"prompt_id", "s1"}});
    chat.answer({.action = "deny", .note = "Not the tests"});
    sessions::release_hook_connection(test, gone.connection);
    second.send("Stop", {{"last_assistant_message", "Looked."}, {"prompt_id", "s1"}});
    const auto cards = chat.cards();
    const auto notice = std::ranges::find_if(
        cards, [](const Card& card) { return card.body && card.body->contains("Not the tests"); });
    ASSERT_NE(notice, cards.end());
    test::must(replies::core_answer(
        test, {.card_id = notice->id, .action = "reply", .note = "And tag it"}));
    {
        auto state = test.lock();
        replies::settle_removed_cards(test, state, take_held_card(state->store));
    }
    EXPECT_THAT(chat.bodies_with("And tag it"), testing::IsEmpty());

    first.send("UserPromptSubmit",
               {{"prompt", test::claude_wake_up_prompt(*waiting.reply()->error_output)},
                {"prompt_id", "p2"}});
    const auto ask_for_reply = [&] {
        const json::Object question{{"question", "What is your reply?"}};
        return first.tool_event("PreToolUse", "AskUserQuestion",
                                json::Object{{"questions", json::Array{question}}},
                                {{"prompt_id", "p2"}});
    };
    EXPECT_THAT(json::to_text(ask_for_reply().output()),
                testing::HasSubstr(R"("What is your reply?":"Yes, go ahead\n\nAnd tag it")"));
    EXPECT_TRUE(ask_for_reply().got_plain_reply());
    first.send("Stop", {{"last_assistant_message", "Went on."}, {"prompt_id", "p2"}});
    EXPECT_THAT(chat.bodies_with("go ahead"), testing::IsEmpty());
    EXPECT_THAT(chat.bodies_with("And tag it"), testing::IsEmpty());
}

// A prompt typed in the second terminal is the user's own, though a reply woke the first: the
// chat's follow-ups pause, as they do for any prompt that the user types.
TEST_F(TwoRunsTest, APromptTypedInTheSecondTerminalPausesFollowUpsThoughAReplyWokeTheFirst) {
    auto waiting = first.end_turn("Shall I go on?");
    chat.answer({.action = "reply", .note = "Yes, go ahead"});
    ASSERT_EQ(waiting.reply()->exit_code, 2);
    test.lock()->chats.follow_ups[chat.id].items = {
        {.id = "g", .text = "Later", .timing = FollowUpTiming::WhenFinished}};

    second.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
    const auto state = test.lock();
    EXPECT_TRUE(lookup(state->chats.follow_ups, chat.id)->paused);
}

// A reply woke the first terminal's agent, and that terminal goes before the agent asks for it,
// quit or killed, while the second runs on: the reply comes back, and is not left waiting on a
// process that has gone.
TEST_F(TwoRunsTest, AReplyWokenInATerminalThatGoesComesBackThoughTheSecondRunsOn) {
    for_each_woken_terminal([&](Gone gone, const test::HookedChat& woken,
                                const ClaudeRun& woken_run, const test::HookedChat& other) {
        go(gone, woken, woken_run);
        EXPECT_TRUE(test::eventually([&] { return !woken.bodies_with("Yes, go ahead").empty(); }));
        other.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
        other.send("Stop", {{"last_assistant_message", "Looked."}, {"prompt_id", "s1"}});
        const auto state = test.lock();
        const auto* hook = lookup(state->sessions->hooks, woken.id);
        EXPECT_FALSE(hook && hook->has_pending());
    });
}

// The same while the second terminal is at work: the chat reads at work still, from when it began,
// and the reply on the notice goes into the second once its turn has ended.
TEST_F(TwoRunsTest, AReplyWokenInATerminalThatGoesLeavesTheChatAtWorkInTheSecond) {
    for_each_woken_terminal([&](Gone gone, const test::HookedChat& woken,
                                const ClaudeRun& woken_run, const test::HookedChat& other) {
        other.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
        const auto since = woken.record().session.since;

        go(gone, woken, woken_run);
        ASSERT_TRUE(test::eventually([&] { return !woken.bodies_with("Yes, go ahead").empty(); }));
        EXPECT_EQ(woken.state(), SessionState::Working);
        EXPECT_EQ(woken.record().session.since, since);

        auto other_waits = other.end_turn("Looked.");
        EXPECT_EQ(woken.state(), SessionState::Finished);
        const auto cards = woken.cards();
        const auto notice = std::ranges::find_if(cards, [](const Card& card) {
            return card.body && card.body->contains("Yes, go ahead");
        });
        ASSERT_NE(notice, cards.end());
        EXPECT_EQ(notice->primary.label, "Reply");
        test::must(replies::core_answer(
            test, {.card_id = notice->id, .action = "reply", .note = "Yes, go ahead"}));
        {
            auto state = test.lock();
            replies::settle_removed_cards(test, state, take_held_card(state->store));
        }
        ASSERT_TRUE(other_waits.reply());
        EXPECT_EQ(other_waits.reply()->exit_code, 2);
        EXPECT_THAT(woken.bodies_with("Yes, go ahead"), testing::IsEmpty());
    });
}

// Once the first terminal's turn has ended, the second is the only one at work, and its end is the
// chat's: the end of a turn in a process killed at work counts no more either.
TEST_F(TwoRunsTest, TheLastOfTheChatsProcessesAtWorkFinishesTheChat) {
    first.send("Stop", {{"last_assistant_message", "Fixed."}, {"prompt_id", "p1"}});
    second.send("UserPromptSubmit", {{"prompt", "Look elsewhere"}, {"prompt_id", "s1"}});
    EXPECT_EQ(chat.state(), SessionState::Working);
    EXPECT_THAT(chat.cards(), testing::IsEmpty());
    first.send("UserPromptSubmit", {{"prompt", "Once more"}, {"prompt_id", "p2"}});
    first_run.kill();

    second.send("Stop", {{"last_assistant_message", "Looked."}, {"prompt_id", "s1"}});
    EXPECT_EQ(chat.state(), SessionState::Finished);
    ASSERT_EQ(chat.cards().size(), 1);
    EXPECT_EQ(chat.card().kind, CardKind::Finished);
}

// A hook of the first terminal was answered at once, and its process kept as the chat's agent. Once
// it is killed, a late hook that finds no agent above it tells nothing of the chat, which the
// second still runs; once that one is killed too, nothing does.
TEST_F(TwoRunsTest, AChatRunsOnInOneProcessOnceTheOneKeptForItIsKilled) {
    answered_at_once(first, first_run);
    first_run.kill();
    late_hook();
    EXPECT_FALSE(sessions::agent_of_chat_ended(test.lock(), chat.id));
    EXPECT_EQ(chat.state(), SessionState::Working);

    second_run.kill();
    late_hook();
    EXPECT_TRUE(sessions::agent_of_chat_ended(test.lock(), chat.id));
    EXPECT_EQ(chat.state(), SessionState::Idle);
}

// Claude Code tells its hooks that a call has ended before it writes the call's result down.
TEST_F(HookEventsTest, ACallThatItsHooksToldHasEndedReadsAsDoneBeforeItsResultIsWritten) {
    const auto transcript = claude_files::usual_transcript_path(test.core().config.claude_home,
                                                                chat.cwd.string(), chat.id);
    test.home.append(transcript, test::ClaudeTranscript(chat.cwd.string())
                                     .prompt("tidy up")
                                     .call("a", "Bash", R"({"command":"ls"})")
                                     .call("b", "Bash", R"({"command":"make test"})")
                                     .call("c", "Bash", R"({"command":"rm old"})")
                                     .take());
    const auto lines = [&] {
        const auto items = chats::chat_thread_page(test.core(), chat.id, {}, 80).items;
        return items.at(1).detail.value_or(std::vector<std::string>{});
    };
    chat.send("UserPromptSubmit", {{"prompt", "tidy up"}});
    EXPECT_THAT(lines(), testing::ElementsAre("Wants to run ls", "Wants to run make test",
                                              "Wants to run rm old"));

    chat.tool_event("PostToolUse", "Bash", list_files, {{"tool_use_id", "a"}});
    chat.tool_event("PostToolUseFailure", "Bash", run_tests, {{"tool_use_id", "b"}});
    chat.tool_event("PermissionDenied", "Bash", json::Object{{"command", "rm old"}},
                    {{"tool_use_id", "c"}});
    EXPECT_THAT(lines(), testing::ElementsAre("Ran ls", "Ran make test", "Did not run rm old"));
}

TEST_F(HookEventsTest, WhatCannotBeShownGetsThePlainReply) {
    EXPECT_TRUE(chat.send("PermissionRequest").got_plain_reply());
    EXPECT_TRUE(chat.send("PermissionRequest", {{"session_id", 7}, {"tool_name", "Bash"}})
                    .got_plain_reply());
    EXPECT_TRUE(chat.request("AskUserQuestion", json::Object()).got_plain_reply());
    EXPECT_TRUE(chat.send("SessionStart", {}, HookWait::First).got_plain_reply());
    chat.agent = "someone";
    EXPECT_TRUE(chat.request("Bash", list_files).got_plain_reply());
    EXPECT_TRUE(test.lock()->store.deck.empty());

    test::TestCore host;
    host.config.agents = {AgentKind::Codex};
    EXPECT_TRUE(test::HookedChat{host}.request("Bash", list_files).got_plain_reply());
}

TEST_F(HookEventsTest, ARepeatedRequestSharesOneCardWhileAnyHookWaits) {
    auto changes = test.core().changes->subscribe();
    auto first = chat.request("Bash", list_files);
    auto second = chat.request("Bash", list_files);
    auto third = chat.request("Bash", list_files);
    while (!std::holds_alternative<NewCard>(changes.receive().value())) continue;

    EXPECT_FALSE(sessions::release_hook_connection(test, first.connection));
    chat.answer({.action = "primary"});
    EXPECT_TRUE(second.reply()->output && third.reply()->output);

    sessions::release_hook_connection(test, chat.request("Bash", list_files).connection);
    EXPECT_TRUE(chat.cards().empty());
}

// The agent decided in its own window, or has gone: then no card is left to say that it waits.
TEST_F(HookEventsTest, AChatNoLongerNeedsTheUserOnceNoHookWaitsForItsCards) {
    auto first = chat.request("Bash", list_files);
    auto second = chat.request("Bash", run_tests);

    sessions::release_hook_connection(test, first.connection);
    EXPECT_EQ(chat.cards().size(), 1u);
    EXPECT_EQ(chat.state(), SessionState::NeedsYou);

    sessions::release_hook_connection(test, second.connection);
    EXPECT_TRUE(chat.cards().empty());
    EXPECT_EQ(chat.state(), SessionState::Idle);
}

// The user answered, and within the undo window the agent went, or decided in its own window.
TEST_F(HookEventsTest, WhatTheUserWroteOnACardComesBackWhenTheRequestEndsBeforeTheAnswerIsSent) {
    auto plain = chat.request("Bash", list_files);
    replies::core_answer(test, {.card_id = chat.card().id, .action = "primary"});
    sessions::release_hook_connection(test, plain.connection);
    EXPECT_TRUE(chat.cards().empty());

    auto noted = chat.request("Bash", run_tests);
    replies::core_answer(test,
                         {.card_id = chat.card().id, .action = "deny", .note = "Not on main"});
    sessions::release_hook_connection(test, noted.connection);
    ASSERT_EQ(chat.cards().size(), 1u);
    EXPECT_EQ(chat.card().body,
              "It stopped waiting before your answer reached it. What you wrote: “Not on main”");
    EXPECT_FALSE(test.lock()->store.held);
    EXPECT_EQ(chat.state(), SessionState::Idle);
}

// The hook's connection goes through these steps when its hook goes just as the answer comes: it
// stops waiting for the answer, the answer is given, the connection lets go of the hook, and the
// wait ends with the answer and its acknowledgement unread.
TEST_F(HookEventsTest, AnAnswerGivenAsItsHookWentComesBack) {
    {
        auto gone = chat.request("Bash", list_files);
        chat.answer({.action = "deny", .note = "Not on main"});
        sessions::release_hook_connection(test, gone.connection);
    }
    ASSERT_EQ(chat.cards().size(), 1u);
    EXPECT_EQ(chat.card().body,
              "It stopped waiting before your answer reached it. What you wrote: “Not on main”");
    const auto notice_id = chat.card().id;
    deck::remove_card(test.lock(), notice_id);

    // One that was read, as its connection says, stays read however the connection ends.
    auto read = chat.request("Bash", run_tests);
    chat.answer({.action = "deny", .note = "Not yet"});
    EXPECT_THAT(json::to_text(read.output()), testing::HasSubstr("Not yet"));
    sessions::settle_reply_hand_over(test, read.connection, true);
    sessions::release_hook_connection(test, read.connection);
    EXPECT_TRUE(chat.cards().empty());
}

TEST_F(HookEventsTest, ACardGoesWhenTheAgentNoLongerWaits) {
    auto decided_there = chat.request("Bash", list_files, {{"prompt_id", "p1"}});
    auto overtaken = chat.request("Bash", run_tests, {{"prompt_id", "p1"}});
    auto of_this_turn = chat.request("Read", run_tests, {{"prompt_id", "p2"}});
    auto of_sub_agent = chat.request("Bash", list_files, {{"agent_id", "sub"}});

    chat.tool_event("PostToolUse", "Bash", json::Object{{"command", "ls"}, {"answers", 1}});
    EXPECT_TRUE(decided_there.got_plain_reply());
    EXPECT_TRUE(overtaken.is_held());
    EXPECT_EQ(chat.state(), SessionState::NeedsYou);

    chat.send("UserPromptSubmit", {{"prompt_id", "p2"}});
    EXPECT_TRUE(overtaken.got_plain_reply());
    EXPECT_TRUE(of_this_turn.is_held());

    chat.send("Stop");
    EXPECT_TRUE(of_this_turn.got_plain_reply());
    EXPECT_TRUE(of_sub_agent.is_held());
}

// The content of a file to write may be megabytes, and the agent may wait for hours.
TEST_F(HookEventsTest, AWriteOfALargeFileWaitsWithoutItsContentAndIsStillKnownByIt) {
    const auto write = [](char last) {
        std::string content;
        for (int line = 0; line < 2000; ++line) content += std::string(99, 'x') + '\n';
        content.back() = last;
        return json::Object{{"file_path", "notes.txt"}, {"content", content}};
    };
    auto request = chat.request("Write", write('a'));
    auto repeat = chat.request("Write", write('a'));
    auto other = chat.request("Write", write('b'));
    ASSERT_EQ(chat.cards().size(), 2u);
    // The card shows the whole of what is written.
    for (const auto& card : chat.cards()) {
        ASSERT_TRUE(card.edits && card.edits->size() == 1);
        EXPECT_EQ(card.edits->front().added, 2000u);
    }
    {
        const auto state = test.lock();
        for (const auto& [card_id, open] : state->sessions->open_requests) {
            EXPECT_LT(json::to_text(open.request.input).size(), 1000u);
            EXPECT_EQ(open.request.input["file_path"], "notes.txt");
        }
    }

    chat.tool_event("PostToolUse", "Write", write('c'));
    EXPECT_TRUE(request.is_held() && other.is_held());
    chat.tool_event("PostToolUse", "Write", write('a'));
    EXPECT_TRUE(request.got_plain_reply() && repeat.got_plain_reply());
    EXPECT_TRUE(other.is_held());

    chat.answer({.action = "primary"});
    const json::Value allowed = json::Object{{"behavior", "allow"}};
    EXPECT_EQ(other.output()["hookSpecificOutput"]["decision"], allowed);
}

TEST_F(HookEventsTest, OnlyTheNewestStopHookWaits) {
    auto older = chat.send("Stop", {}, HookWait::First, 1000);
    auto newer = chat.send("Stop", {}, HookWait::First, 2000);
    EXPECT_TRUE(older.got_plain_reply());
    EXPECT_TRUE(chat.send("Stop", {}, HookWait::Again, 1000).got_plain_reply());
    EXPECT_TRUE(newer.is_held());
    chat.send("SessionEnd");
    EXPECT_TRUE(newer.got_plain_reply());
}

TEST_F(HookEventsTest, AReplyWakesTheAgentAndAnswersItsQuestion) {
    auto waiting = chat.end_turn("Shall I push?");
    chat.answer({.action = "reply", .note = "Yes"});
    EXPECT_EQ(waiting.reply()->exit_code, 2);
    test::must(send_note("and tag it"));

    chat.send("UserPromptSubmit",
              {{"prompt", test::claude_wake_up_prompt(*waiting.reply()->error_output)}});
    EXPECT_EQ(chat.record().title, std::nullopt);
    EXPECT_EQ(ask_for_reply().reply()->output,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
              R"("updatedInput":{"questions":[{"question":" What is your reply? "}],)"
              R"("answers":{"What is your reply?":"Yes\n\nand tag it"}}}})");
    EXPECT_TRUE(ask_for_reply().got_plain_reply());
}

// Woken for a reply, the agent may ask for a permission before it asks for the reply. A message
// from the chat's view then goes in at that permission, as a reply from a card does, and what was
// written on its card comes back as overtaken by the message, not as taken back by the agent.
TEST(HookMessages, AMessageGoesInAtThePermissionThatAnAgentWokenForAReplyAsksFirst) {
    for (const auto mode : {SendMode::NextStep, SendMode::Interrupt}) {
        test::TestCore test;
        const test::HookedChat chat{test.core(), test.home.path()};
        auto waiting = chat.end_turn("Shall I push?");
        chat.answer({.action = "reply", .note = "Yes"});
        chat.send("UserPromptSubmit",
                  {{"prompt", test::claude_wake_up_prompt(*waiting.reply()->error_output)}});
        auto asked = chat.request("Bash", run_tests);
        replies::core_answer(test,
                             {.card_id = chat.card().id, .action = "stop", .note = "Not on main"});
        replies::core_undo(test);
        ASSERT_EQ(chat.card().draft, "Not on main");

        test::must(
            sessions::send_note_by_hooks(test.lock(), chat.id, "Use the branch", mode, wall_now()));
        EXPECT_THAT(json::to_text(asked.output()), testing::HasSubstr("Use the branch"));
        EXPECT_EQ(chat.card().body,
                  "You sent a message before you answered this card. What you wrote: "
                  "“Not on main”");
        // The reply that it was woken for waits for it to ask still.
        const json::Object question{{"question", "What is your reply?"}};
        auto reply = chat.tool_event("PreToolUse", "AskUserQuestion",
                                     json::Object{{"questions", json::Array{question}}});
        EXPECT_THAT(json::to_text(reply.output()), testing::HasSubstr("Yes"));
    }
}

// Claude Code brings the wake-up back as the prompt of a new turn, in a wrapping of its own: that
// prompt is Pelko's, and one that merely quotes the instruction is the user's.
TEST_F(HookEventsTest, OnlyTheWakeUpItselfIsTakenForPelkosInstruction) {
    const std::string instruction(sessions::reply_instruction);
    const auto wake_up = test::claude_wake_up_prompt(instruction + "\n");
    const struct {
        std::string prompt;
        bool is_ours;
    } cases[] = {
        {wake_up, true},
        // The hook's standard error without its line feed.
        {test::claude_wake_up_prompt(instruction), true},
        {fmt::format(" {}\n", instruction), true},
        {"Why did Pelko tell you this? " + instruction, false},
        {instruction + " Tell me what it means.", false},
        {wake_up + "\nAnd what is this?", false},
    };
    int chats = 0;
    for (const auto& [prompt, is_ours] : cases) {
        SCOPED_TRACE(prompt);
        const test::HookedChat each{test.core(), test.home.path(), fmt::format("chat-{}", ++chats)};
        each.end_turn("Shall I push?");
        test::must(replies::core_answer(
            test, {.card_id = each.card().id, .action = "reply", .note = "Push it"}));

        each.send("UserPromptSubmit", {{"prompt", prompt}, {"prompt_id", "p2"}});
        EXPECT_EQ(each.record().title.has_value(), !is_ours);
        // The reply that the undo window holds goes on after the wake-up, and typing overtakes it.
        EXPECT_EQ(each.bodies_with("Push it").size(), is_ours ? 0 : 1);
    }
}

// A kill before the hook's answer is written must not find the reply gone from the saved state.
TEST_F(HookEventsTest, AReplyGivenToTheAgentStaysSavedUntilItsAnswerIsWritten) {
    const auto saved_replies = [&] {
        write_persist_queue(test.core());
        return json::from_text<Persisted>(test.home.read(".pelko/state.json"))
            ->pending_desktop_replies;
    };
    // The session may also end before the answer is written: the reply stays all the same.
    const struct {
        const char* reply;
        bool written;
        bool session_ends;
    } cases[] = {
        {"No", false, false}, {"Yes", true, false}, {"Gone", false, true}, {"Went", true, true}};
    for (const auto& [reply, written, session_ends] : cases) {
        SCOPED_TRACE(reply);
        chat.send("UserPromptSubmit", {{"prompt_id", reply}});
        auto waiting = chat.end_turn("Shall I push?");
        chat.answer({.action = "reply", .note = reply});
        EXPECT_EQ(waiting.reply()->exit_code, 2);

        auto asked = ask_for_reply();
        EXPECT_THAT(json::to_text(asked.output()), testing::HasSubstr(reply));
        if (session_ends) chat.send("SessionEnd");
        EXPECT_THAT(saved_replies(),
                    testing::ElementsAre(testing::Pair(chat.id, testing::ElementsAre(reply))));
        sessions::settle_reply_hand_over(test, asked.connection, written);
        EXPECT_THAT(saved_replies(), testing::IsEmpty());
        const auto cards = chat.cards();
        EXPECT_EQ(cards.size(), written ? 0 : 1);
        if (!written) {
            EXPECT_THAT(cards[0].body,
                        testing::Optional(testing::HasSubstr(fmt::format("“{}”", reply))));
        }
        // The notice stays through the next turn, until the user dismisses it.
        for (const Card& card : cards) deck::remove_card(test.lock(), card.id);
    }
}

// The held Stop hook that carried the wake-up left the instruction unread, or was gone before it
// could be written, and then also failed to write it. The reply comes back once, saying that the
// session ended where the hook went with its agent, and otherwise that it stopped listening.
TEST_F(HookEventsTest, AReplyWhoseWakeUpWentNowhereComesBackOnce) {
    enum class End { Read, LeftUnread, GoneFirst, GoneAsWritten };
    using sessions::HookEnd;
    int chats = 0;
    for (const auto end : {End::Read, End::LeftUnread, End::GoneFirst, End::GoneAsWritten}) {
        for (const auto how : {HookEnd::AgentEnded, HookEnd::HookWent}) {
            const test::HookedChat each{test.core(), test.home.path(),
                                        fmt::format("chat-{}", ++chats)};
            SCOPED_TRACE(fmt::format("{}, {}", static_cast<int>(end),
                                     how == HookEnd::AgentEnded ? "with its agent" : "alone"));
            each.send("UserPromptSubmit");
            auto waiting = each.end_turn("Shall I push?");
            each.answer({.action = "reply", .note = "Push it"});
            EXPECT_EQ(waiting.reply()->exit_code, 2);
            if (end == End::GoneFirst || end == End::GoneAsWritten) {
                sessions::release_hook_connection(test, waiting.connection, how);
            }
            if (end != End::GoneFirst) {
                sessions::settle_reply_hand_over(test, waiting.connection, end == End::Read,
                                                 std::nullopt, how);
            }

            const auto cards = each.cards();
            const auto* hook = lookup(test.lock()->sessions->hooks, each.id);
            if (end == End::Read) {
                EXPECT_THAT(cards, testing::IsEmpty());
                EXPECT_TRUE(hook->awaits_reply_question());
                EXPECT_EQ(each.state(), SessionState::Working);
                continue;
            }
            ASSERT_EQ(cards.size(), 1);
            const auto reason =
                how == HookEnd::AgentEnded ? deck::session_gone_reason : sessions::moved_on_reason;
            EXPECT_EQ(cards[0].body, fmt::format("{} What you wrote: “Push it”", reason));
            EXPECT_FALSE(hook->has_pending());
            EXPECT_EQ(each.state(), SessionState::Finished);
        }
    }
}

// Words that wait in memory for the agent's next hook would be lost to a kill before the next save.
TEST(HookMessages, AMessageThatWaitsForTheAgentIsOnDiskWhenTheSendReturns) {
    test::TestCore test;
    test.config.persist_debounce = 1h;
    const test::HookedChat chat{test.core(), test.home.path()};
    const auto saved_replies = [&] {
        return json::from_text<Persisted>(test.home.read(".pelko/state.json"))
            ->pending_desktop_replies;
    };
    const auto send = [&](std::string_view text) {
        test::must(replies::core_send_message(test, chat.id, text, SendMode::NextStep));
    };

    chat.send("UserPromptSubmit", {{"prompt_id", "p1"}});
    chat.tool_event("PreToolUse", "Bash", list_files);
    send("Use the other branch");
    EXPECT_THAT(saved_replies(), testing::ElementsAre(testing::Pair(
                                     chat.id, testing::ElementsAre("Use the other branch"))));

    auto waiting = chat.end_turn("Pushed.");
    EXPECT_EQ(waiting.reply()->exit_code, 2);
    send("and tag it");
    EXPECT_THAT(saved_replies(),
                testing::ElementsAre(testing::Pair(
                    chat.id, testing::ElementsAre("Use the other branch\n\nand tag it"))));
}

TEST(HookMessages, AReplyOnItsWayWhenPelkoClosesComesBackAsANotice) {
    test::TestCore test;
    test.start();
    const test::HookedChat chat{test.core(), test.home.path()};
    chat.end_turn("Shall I push?");
    chat.answer({.action = "reply", .note = "Yes"});
    const json::Object question{{"question", "What is your reply?"}};
    auto asked = chat.tool_event("PreToolUse", "AskUserQuestion",
                                 json::Object{{"questions", json::Array{question}}});
    EXPECT_THAT(json::to_text(asked.output()), testing::HasSubstr("Yes"));

    // Its answer is never written.
    test.stop();
    const auto notice = test::HookedChat{test.core(), test.home.path()}.card();
    EXPECT_EQ(notice.title, "Pelko closed before it could confirm delivery.");
    EXPECT_THAT(notice.body, testing::Optional(testing::HasSubstr("“Yes”")));
}

// A kill in the undo window must not take with it the words that the answer holds back.
TEST(HookMessages, ANoteOnARequestComesBackAfterAKillInItsUndoWindow) {
    test::TestCore test;
    const auto killed_with = [&](Answer answer) {
        const test::HookedChat chat{test.core(), test.home.path()};
        chat.send("UserPromptSubmit", {{"prompt_id", "p1"}});
        auto asked = chat.request("Bash", run_tests);
        answer.card_id = chat.card().id;
        replies::core_answer(test, answer);
        EXPECT_TRUE(asked.is_held());
        test.kill();
        return test::HookedChat{test.core(), test.home.path()}.cards();
    };
    const auto notices = killed_with({.action = "deny", .note = " Not on main "});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, "Your reply did not reach it.");
    EXPECT_EQ(notices[0].body,
              "Pelko closed before your reply was sent. What you wrote: “Not on main”");
    EXPECT_EQ(notices[0].agent, AgentKind::Claude);

    store_remove_card(test.lock()->store, notices[0].id);
    EXPECT_THAT(killed_with({.action = "deny"}), testing::IsEmpty());
}

// Only words that have yet to reach the agent come back: not those of an answer that the hook has
// carried out. Those of an answer taken back were the draft of a card that the kill lost, and come
// back once, as never sent.
TEST(HookMessages, ANoteHandedOnStaysGoneAfterAKillAndOneTakenBackComesBackOnce) {
    test::TestClock clock;
    test::TestCore test;
    const auto killed_after = [&](const std::function<void()>& meanwhile) {
        const test::HookedChat chat{test.core(), test.home.path()};
        auto asked = chat.request("Bash", run_tests);
        replies::core_answer(test, {.card_id = chat.card().id, .action = "deny", .note = "No"});
        meanwhile();
        const bool was_answered = !asked.is_held();
        // As its connection tells once the hook program has read the answer and ended.
        if (was_answered) sessions::settle_reply_hand_over(test, asked.connection, true);
        test.kill();
        const auto cards = test::HookedChat{test.core(), test.home.path()}.cards();
        for (const Card& card : cards) store_remove_card(test.lock()->store, card.id);
        return cards;
    };
    const auto taken_back = killed_after([&] { replies::core_undo(test); });
    ASSERT_EQ(taken_back.size(), 1);
    EXPECT_EQ(taken_back[0].body, "Pelko closed before your reply was sent. What you wrote: “No”");
    EXPECT_THAT(killed_after([&] {
                    clock.advance(test.config.undo_window);
                    replies::core_tick(test);
                }),
                testing::IsEmpty());
}

TEST_F(HookEventsTest, AnAgentThatDoesNotAskIsToldOnceMoreAndThenReported) {
    chat.end_turn("Shall I push?");
    chat.answer({.action = "reply", .note = "Yes"});

    EXPECT_EQ(chat.end_turn("No.").reply()->exit_code, 2);
    EXPECT_TRUE(chat.end_turn("Still no.").is_held());
    EXPECT_EQ(chat.card().body,
              "It ended its turn without picking up your reply. What you wrote: “Yes”");
}

TEST_F(HookEventsTest, TypingInTheAgentsWindowGivesBackEveryUnsentText) {
    pre_tool(list_files);
    test::must(send_note("first"));
    chat.send("Stop");
    // With no Stop hook that waits, the turn's card offers Done alone, which takes no reply.
    EXPECT_EQ(test::error_of(replies::core_answer(
                  test, {.card_id = chat.card().id, .action = "reply", .note = "second"})),
              replies::unsent_note_refusal);

    chat.send("UserPromptSubmit", {{"prompt", "never mind"}});
    EXPECT_EQ(chat.card().body,
              "Your reply was not picked up before you typed in its window. "
              "What you wrote: “first”");
    EXPECT_FALSE(test.lock()->store.held);
}

TEST_F(HookEventsTest, ANoteIsGivenBackWhenTheTurnFailsOrTheSessionEndsOrIsStopped) {
    const std::function<void()> endings[] = {[&] { chat.send("StopFailure"); },
                                             [&] { chat.send("SessionEnd"); },
                                             [&] { test::must(stop()); }};
    for (const auto& end : endings) {
        chat.send("UserPromptSubmit");
        pre_tool(list_files);
        test::must(send_note("wait"));
        end();
        EXPECT_THAT(chat.card().body.value(), testing::EndsWith("What you wrote: “wait”"));
        deck::remove_card(test.lock(), chat.card().id);
    }
}

TEST_F(HookEventsTest, ANoteGoesInAtThePermissionThatItProvokes) {
    chat.send("UserPromptSubmit");
    EXPECT_THAT(test::error_of(send_note("early")), StartsWith("Pelko can't reach this session"));
    pre_tool(list_files);
    test::must(send_note("use make"));

    EXPECT_TRUE(pre_tool(run_tests, {{"agent_id", "sub"}}).got_plain_reply());
    EXPECT_EQ(pre_tool(run_tests).output()["hookSpecificOutput"]["permissionDecision"].string_or(),
              "ask");
    auto other_call = chat.request("Bash", list_files);
    EXPECT_TRUE(other_call.is_held());
    EXPECT_EQ(chat.request("Bash", run_tests).reply(),
              sessions::permission_hook_output(
                  sessions::Deny{"The user paused this step from Pelko and said: use make\n\n"
                                 "Take that into account, then carry on with the task."}));

    test::must(send_note("leave it", SendMode::Interrupt));
    EXPECT_THAT(other_call.reply()->output.value(), testing::HasSubstr("and do this instead."));
}

// A note that goes in with an answer given at once, at the permission that it provoked or refusing
// the call that ran all the same, comes back when its hook leaves that answer unread.
TEST_F(HookEventsTest, ANoteAnsweredAtOnceComesBackWhenItsHookLeavesItUnread) {
    for (const bool at_permission : {true, false}) {
        for (const bool read : {true, false}) {
            const test::HookedChat each{test.core(), test.home.path(),
                                        fmt::format("chat-{}-{}", at_permission, read)};
            SCOPED_TRACE(each.id);
            each.send("UserPromptSubmit");
            each.tool_event("PreToolUse", "Bash", list_files);
            test::must(sessions::send_note_by_hooks(test.lock(), each.id, "use make",
                                                    SendMode::NextStep, wall_now()));
            each.tool_event("PreToolUse", "Bash", run_tests);
            if (!at_permission) each.tool_event("PostToolUse", "Bash", run_tests);
            auto refused = at_permission ? each.request("Bash", run_tests)
                                         : each.tool_event("PreToolUse", "Bash", list_files);
            ASSERT_THAT(refused.reply()->output, testing::Optional(testing::HasSubstr("use make")));

            sessions::settle_reply_hand_over(test, refused.connection, read);
            const auto cards = each.cards();
            if (read) {
                EXPECT_THAT(cards, testing::IsEmpty());
                continue;
            }
            ASSERT_EQ(cards.size(), 1);
            EXPECT_THAT(cards[0].body, testing::Optional(testing::HasSubstr("“use make”")));
        }
    }
}

TEST_F(HookEventsTest, AStopThatMissesItsPermissionRefusesTheNextCall) {
    pre_tool(list_files);
    test::must(stop());
    pre_tool(list_files);
    chat.tool_event("PostToolUse", "Bash", list_files);

    EXPECT_EQ(pre_tool(run_tests).reply()->output,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
              R"("permissionDecisionReason":"The user stopped you from Pelko. Stop here and wait )"
              R"(for their next message."},"continue":false,"stopReason":"Stopped from Pelko"})");
    EXPECT_EQ(chat.card().title, "What should it do instead?");
    EXPECT_EQ(test::error_of(stop()), "It isn't working on anything.");
}

TEST_F(HookEventsTest, AStopThatComesTooLateIsMentioned) {
    pre_tool(list_files);
    test::must(stop());
    chat.end_turn("Built. All green.");
    EXPECT_EQ(chat.card().body, "It had already finished when your stop arrived.\n\nAll green.");
}

TEST_F(HookEventsTest, AFailedTurnSaysWhyOnce) {
    chat.send("StopFailure",
              {{"last_assistant_message", "API Error: overloaded"}, {"prompt_id", "p1"}});
    chat.send("StopFailure", {{"error", "rate_limit"}, {"prompt_id", "p1"}});
    EXPECT_EQ(chat.card().title, "Claude Code could not finish that turn.");
    EXPECT_EQ(chat.card().body, "overloaded");

    chat.send("StopFailure",
              {{"last_assistant_message", "API Error:"}, {"error", "billing_error"}});
    EXPECT_EQ(chat.card().body, "There is a billing problem on the account.");
}

TEST_F(HookEventsTest, AnApprovedPlanGoesBackWithTheModeThatTheApprovalChose) {
    const json::Value plan = json::Object{{"plan", "1. Fix it."}, {"planFilePath", "/p.md"}};
    const std::pair<std::string_view, std::string_view> approvals[] = {
        {"primary", "default"}, {"approve_edits", "acceptEdits"}};
    for (const auto& [action, mode] : approvals) {
        auto asked = chat.request("ExitPlanMode", plan);
        const auto card = chat.card();
        EXPECT_TRUE(card.plan_approval);
        EXPECT_EQ(card.title, "Start on this plan?");
        EXPECT_EQ(card.primary.label, "Approve");
        EXPECT_EQ(card.secondary, std::nullopt);

        chat.answer({.action = std::string(action)});
        EXPECT_EQ(asked.reply()->output,
                  R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":)"
                  R"({"behavior":"allow","updatedInput":{"plan":"1. Fix it.","planFilePath":)"
                  R"("/p.md"},"updatedPermissions":[{"type":"setMode","mode":")" +
                      std::string(mode) + R"(","destination":"session"}]}}})");
    }
}

/// A hooked chat, in a core that is opened once the test has said how long it waits for Claude
/// Code to write down what Claude said.
class HookedPlan : public testing::Test {
protected:
    test::HookRun ask(json::Object input) {
        const test::HookedChat chat{test.core(), test.home.path()};
        const auto transcript = (test.home / "chat.jsonl").string();
        return chat.request("ExitPlanMode", std::move(input), {{"transcript_path", transcript}});
    }
    Card card() { return test::HookedChat{test.core(), test.home.path()}.card(); }

    test::TestCore test;
    test::ClaudeTranscript lines;
};

TEST_F(HookedPlan, IsWhatClaudeWroteWhenTheCallHoldsNone) {
    lines.prompt("Plan the notes").reply("1. Write notes.txt.");
    test.home.write("chat.jsonl", lines.take());
    // Claude Code writes the call down a moment after it asks.
    std::jthread writer([&] {
        std::this_thread::sleep_for(100ms);
        test.home.append("chat.jsonl", lines.call("plan", "ExitPlanMode", "{}").take());
    });
    test.config.claude_transcript_wait = 1min;
    auto asked = ask({});
    EXPECT_EQ(card().detail->text, "1. Write notes.txt.");
    test::HookedChat{test.core(), test.home.path()}.answer({.action = "primary"});
    EXPECT_EQ(json::to_text(asked.output()["hookSpecificOutput"]["decision"]["updatedInput"]), "{}")
        << "the input goes back as it came";
}

TEST_F(HookedPlan, IsTheCallsOwnOrNoneWhenTheWordsNeverComeDown) {
    test.home.write("chat.jsonl",
                    lines.prompt("Plan the notes").reply("1. Write notes.txt.").take());
    test.config.claude_transcript_wait = 10ms;
    ask({{"plan", "From the call."}});
    EXPECT_EQ(card().detail->text, "From the call.");
    test::HookedChat{test.core(), test.home.path()}.answer({.action = "primary"});
    ask({});
    EXPECT_EQ(card().detail->text, "");
}

TEST(ControlResponse, AlwaysCarriesTheInputAndNeverLeavesTheAgentWaiting) {
    sessions::ToolRequest plan{.tool_name = "ExitPlanMode", .input = json::Object{{"plan", "p"}}};
    const auto verdict = [&](const sessions::PermissionDecision& decision) {
        const auto line = test::must(json::parse(control_response_line("r1", plan, decision)));
        EXPECT_EQ(line["response"]["request_id"].string_or(), "r1");
        return json::to_text(line["response"]["response"]);
    };
    EXPECT_EQ(verdict(sessions::Allow{}), R"({"behavior":"allow","updatedInput":{"plan":"p"}})");
    EXPECT_EQ(verdict(sessions::NoDecision{}),
              R"({"behavior":"deny","message":"No answer came from Pelko."})");
    EXPECT_EQ(verdict(*decide_request(plan, {.plan_approval = true}, {.action = "approve_edits"})),
              R"({"behavior":"allow","updatedInput":{"plan":"p"},"updatedPermissions":)"
              R"([{"type":"setMode","mode":"acceptEdits","destination":"session"}]})");
}

}  // namespace
}  // namespace pelko::claude
