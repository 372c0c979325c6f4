#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/process.h"
#include "base/text.h"
#include "core/deck/finished_cards.h"
#include "core/replies/answers.h"
#include "core/replies/follow_ups.h"
#include "core/replies/hook_events.h"
#include "core/replies/send.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/store/answers.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"
#include "platform/processes.h"
#include "tests/core/service/socket_fixture.h"
#include "tests/support/core/claude_run.h"
#include "tests/support/rollout_lines.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Key;

/// Sends the line that it reads to the socket named by its first argument, and prints the line
/// that comes back, as the hook program does. Given "stays", it then waits to be ended; given
/// "unwritten", it tells Pelko first that its agent was not given the answer, as a hook does whose
/// agent's input closed as it was killed; given "kills", it kills its agent first.
constexpr std::string_view hook_script = R"(
import os, signal, socket, sys
hook = socket.socket(socket.AF_UNIX)
hook.connect(sys.argv[1])
modes = " ".join(sys.argv[2:]).split()
hook.sendall(sys.stdin.buffer.readline())
reply = hook.makefile("rb").readline()
if "kills" in modes: os.kill(os.getppid(), signal.SIGKILL)
if "unwritten" in modes: hook.sendall(b'{"written":false}\n')
sys.stdout.buffer.write(reply)
sys.stdout.flush()
if "stays" in modes: sys.stdin.read()
)";

/// What the agent runs: its hook, and then nothing until it is ended. It waits on its input with
/// the shell's own `read`, so that a kill leaves no child of it behind; the input closes with the
/// test.
constexpr std::string_view agent_script =
    R"(/usr/bin/python3 -c "$0" "$@"; while read -r _; do :; done)";

/// In the place of the agent, a shell named as Claude Code is, which runs its hook and then runs
/// until it is ended.
class AnsweredAgent : public SocketFixture {
protected:
    AnsweredAgent() {
        test.config.undo_window = 0s;
        test.start();
        std::filesystem::copy_file("/bin/sh", program);
    }

    /// Starts the agent, whose hook sends `request`, and does as `hook_mode` says.
    void start_agent(const std::string& request, std::string_view hook_mode = {}) {
        std::vector<std::string> arguments{"-c", std::string(agent_script),
                                           std::string(hook_script),
                                           test.config.socket_path().string()};
        if (!hook_mode.empty()) arguments.emplace_back(hook_mode);
        spawn_agent(program, std::move(arguments), request);
    }

    /// Starts the agent as a script host, named as node is, that a launcher named as Claude Code
    /// is starts and outlives.
    void start_launched_agent(const std::string& request) {
        std::filesystem::copy_file("/bin/sh", script_host);
        const std::string launcher = R"("$0" -c "$1" "$2" "$3"; while read -r _; do :; done)";
        spawn_agent(program,
                    {"-c", launcher, script_host.string(), std::string(agent_script),
                     std::string(hook_script), test.config.socket_path().string()},
                    request);
    }

    void spawn_agent(const Path& file, std::vector<std::string> arguments,
                     const std::string& request) {
        agent.emplace(must(Child::spawn({.program = file,
                                         .arguments = std::move(arguments),
                                         .input = Stdio::Pipe,
                                         .output = Stdio::Pipe})));
        // Before its hook has the request, and so before Pelko can have looked for the agent.
        handles_of_our_own = handles_of_agent();
        must(agent->input.write(request));
    }

    /// The pid of the process that is followed for the chat.
    std::optional<std::uint32_t> followed_pid() {
        const auto state = test.lock();
        for (const auto& [pid, chats] : state->sessions->answered_agents) {
            if (!chats.empty()) return pid;
        }
        return std::nullopt;
    }

    /// What the hook printed: the answer that it took.
    std::string answer() { return must(agent->output.read_line()).value_or(""); }

    /// Allows the agent's request on its card, once the card has come, and checks that the hook
    /// printed the answer. Call it, as the next one, under ASSERT_NO_FATAL_FAILURE.
    void allow(std::string_view chat_id = "chat") {
        ASSERT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        hold({card_of(chat_id)->id, "primary"});
        EXPECT_THAT(answer(), HasSubstr(R"(\"behavior\":\"allow\")"));
    }

    /// Allows the request, and waits until Pelko follows the agent at work on what it was allowed.
    void allow_and_follow(std::string_view chat_id = "chat") {
        ASSERT_NO_FATAL_FAILURE(allow(chat_id));
        ASSERT_TRUE(eventually([&] { return is_followed(); }));
    }

    /// Denies the request with a note, which the hook gives the agent, and waits until Pelko
    /// follows the agent at work on it. Call it under ASSERT_NO_FATAL_FAILURE.
    void deny_with_note_and_follow() {
        ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
        hold({.card_id = card_of("chat")->id, .action = "deny", .note = "Not on main"});
        EXPECT_THAT(answer(), HasSubstr("Not on main"));
        ASSERT_TRUE(eventually([&] { return is_followed(); }));
    }

    void end_agent() {
        agent->send_signal(SIGKILL);
        agent->wait();
    }

    SessionState state_of(std::string_view chat_id) {
        return test.lock()->store.sessions.find(chat_id)->session.state;
    }

    /// How many process descriptors of the agent this process holds.
    size_t handles_of_agent() const {
        const auto wanted = fmt::format("Pid:\t{}\n", agent->pid());
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
            // Descriptors of other tasks come and go meanwhile.
            const auto info = files::read(entry.path());
            if (info && info->contains(wanted)) ++count;
        }
        return count;
    }

    /// Whether Pelko holds a process descriptor of the agent, as it does once it has looked above
    /// the agent's hook. The test's own handle of the agent, by which it waits for the agent's end,
    /// does not count. The look holds the thread of Pelko's tasks until it is done, and may let go
    /// of the descriptor as it ends: it is looked at again once a task after it has run.
    bool holds_agent() {
        if (handles_of_agent() <= handles_of_our_own) return false;
        const auto ran = std::make_shared<std::atomic<bool>>(false);
        test.core().tasks.spawn("after the look", [ran] { *ran = true; });
        return eventually([&] { return ran->load(); }) && handles_of_agent() > handles_of_our_own;
    }

    /// The process that the agent runs: its hook.
    std::optional<pid_t> child_of_agent() {
        const auto children =
            files::read(fmt::format("/proc/{0}/task/{0}/children", agent->pid())).value_or("");
        const auto first = children.substr(0, children.find(' '));
        if (text::is_blank(first)) return std::nullopt;
        return static_cast<pid_t>(std::stol(first));
    }

    /// Whether the process has ended, reaped by its parent or not.
    static bool has_ended(pid_t pid) {
        const auto stat = files::read(fmt::format("/proc/{}/stat", pid));
        return !stat || stat->contains(") Z ");
    }

    bool is_followed() {
        return test.lock()->sessions->answered_agents.contains(
            static_cast<std::uint32_t>(agent->pid()));
    }

    /// A hook's request of the chat "chat", as the hook program sends it, telling of `ancestors`
    /// above it.
    std::string hook_of_agent(std::string_view event, std::span<const sessions::Ancestor> told) {
        json::Object hook{{"hook_event_name", std::string(event)},
                          {"session_id", "chat"},
                          {"cwd", test.home.path().string()}};
        if (event.ends_with("ToolUse")) {
            hook.set("tool_name", "Bash");
            hook.set("tool_input", json::Object{{"command", "ls"}});
        }
        json::Array ancestors;
        for (const auto& [pid, comm] : told) {
            ancestors.push_back(
                json::Object{{"pid", static_cast<std::int64_t>(pid)}, {"comm", comm}});
        }
        return json::to_text(json::Object{{"v", 1},
                                          {"agent", "claude"},
                                          {"origin", json::Object{{"ancestors", ancestors}}},
                                          {"event", std::move(hook)}}) +
               "\n";
    }

    /// What a hook of the agent `pid`, started by this test, tells of the processes above it.
    std::vector<sessions::Ancestor> told_of(std::uint32_t pid) const {
        return {{.pid = pid, .comm = std::filesystem::canonical(program).string()},
                {.pid = static_cast<std::uint32_t>(::getpid()),
                 .comm = std::filesystem::canonical("/proc/self/exe").string()}};
    }

    /// Ends the agent at work on what it was allowed, and waits until its chat rests. Call it
    /// under ASSERT_NO_FATAL_FAILURE.
    void end_agent_at_work(std::uint32_t& pid) {
        start_agent(permission_request("chat"));
        ASSERT_NO_FATAL_FAILURE(allow_and_follow());
        pid = static_cast<std::uint32_t>(agent->pid());
        end_agent();
        ASSERT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    }

    /// Hears a hook that gave up before Pelko looked above it, as one does on a busy computer.
    void hear(std::string_view event, std::span<const sessions::Ancestor> told) {
        Stream hook = connect_and_write(hook_of_agent(event, told));
        EXPECT_EQ(must(hook.read_line()).value_or("") + "\n", plain_reply);
    }

    /// Starts a process that runs `file` until it is ended, once the system names it so.
    Child run_until_ended(const Path& file) {
        auto child = must(Child::spawn({.program = file,
                                        .arguments = {"-c", "while read -r _; do :; done"},
                                        .input = Stdio::Pipe}));
        const auto pid = static_cast<std::uint32_t>(child.pid());
        const auto name = std::filesystem::canonical(file).string();
        EXPECT_TRUE(eventually([&] {
            const auto row = platform::process_row(pid);
            return row && row->executable == name;
        }));
        return child;
    }

    /// One kill of the agent's process group ends its hook first, and the agent a moment later,
    /// while the undo window holds a note on its request. Call it under ASSERT_NO_FATAL_FAILURE.
    void hold_note_as_agent_and_hook_are_killed() {
        test.stop();
        test.config.undo_window = 1h;
        test.start();
        start_agent(permission_request("chat"));
        ASSERT_TRUE(eventually([&] { return card_of("chat").has_value() && holds_agent(); }));
        hold({.card_id = card_of("chat")->id, .action = "deny", .note = "Not on main"});
        const auto hook = child_of_agent();
        ASSERT_TRUE(hook);
        ASSERT_EQ(::kill(*hook, SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return has_ended(*hook); }));
        // Long enough for the connection to see its hook go while the agent still stands.
        std::this_thread::sleep_for(200ms);
        end_agent();
    }

    /// A second terminal's Claude Code that runs "chat", which Pelko has not heard from but which
    /// says so in Claude Code's sessions folder. It runs until the test ends.
    std::shared_ptr<ClaudeRun> second_run_told_by_files() {
        auto second = std::make_shared<ClaudeRun>(program);
        const auto sessions = test.config.claude_home / "sessions";
        std::filesystem::create_directories(sessions);
        must(files::write(
            sessions / fmt::format("{}.json", second->pid()),
            fmt::format(R"({{"pid":{},"sessionId":"chat","status":"busy"}})", second->pid())));
        return second;
    }

    size_t handles_of_our_own = 0;
    const Path program = test.home / "claude";
    const Path script_host = test.home / "node";
    std::optional<Child> agent;
};

// Killed while at work on what it was allowed, the agent says nothing more.
TEST_F(AnsweredAgent, AChatWhoseAgentEndsAfterItsAnswerStopsWorking) {
    start_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(allow_and_follow());
    EXPECT_EQ(state_of("chat"), SessionState::Working) << "while the agent lives, it works on";

    end_agent();
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    EXPECT_FALSE(is_followed());
}

// What the user queued for the chat while the agent worked waits for the end of its turn, which
// does not come once the agent has been killed: it is paused, for the user to send or take back.
TEST_F(AnsweredAgent, TheFollowUpsOfAChatWhoseAgentEndsAtWorkArePaused) {
    start_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(allow_and_follow());
    // Its next call, which shows that it takes notes between its steps.
    hear("PreToolUse", told_of(static_cast<std::uint32_t>(agent->pid())));
    const auto turn = replies::chat_follow_ups_view(test.lock(), "chat").value().turn_id;
    must(replies::core_follow_up(test, "chat",
                                 AddFollowUp{"Then the docs", FollowUpTiming::WhenFinished, turn}));

    end_agent();
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    const auto view = replies::chat_follow_ups_view(test.lock(), "chat").value();
    EXPECT_TRUE(view.paused);
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items[0].text, "Then the docs");
}

// Killed while a hook that it ran was on its way, the agent ends before Pelko hears that hook, as
// on a busy computer: the hook's event sets the chat to work again, but no process stands above
// it, and the chat rests. A new run of the chat, whose hooks may have gone too by the time that
// Pelko looks above them, is at work for as long as the agent that they tell of runs.
TEST_F(AnsweredAgent, AHookHeardAfterItsAgentEndedLeavesTheChatAtRestButOneOfANewRunDoesNot) {
    std::uint32_t ended = 0;
    ASSERT_NO_FATAL_FAILURE(end_agent_at_work(ended));

    hear("PostToolUse", told_of(ended));
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    EXPECT_TRUE(sessions::agent_of_chat_ended(*test.lock(), "chat"));

    // The user takes the chat up again in a new process, named as the agent is.
    auto again = run_until_ended(program);
    const auto pid = static_cast<std::uint32_t>(again.pid());
    hear("UserPromptSubmit", told_of(pid));
    EXPECT_EQ(state_of("chat"), SessionState::Working);
    EXPECT_FALSE(sessions::agent_of_chat_ended(*test.lock(), "chat"))
        << "a reply to the chat waits for the new run";
    hear("PreToolUse", told_of(pid));
    must(replies::core_send_message(test, "chat", "Use the other branch", SendMode::NextStep));
    hear("PostToolUse", told_of(pid));
    EXPECT_EQ(state_of("chat"), SessionState::Working);
    const HookedChat chat{test.core(), test.home.path(), "chat"};
    EXPECT_THAT(chat.cards(), testing::IsEmpty()) << "the reply waits for the new run's next step";

    // Though no hook of it was found above, the new run is the chat's agent: the words left for
    // its next step have it followed, and come back as it ends without a further word.
    EXPECT_TRUE(test.lock()->sessions->answered_agents.contains(pid));
    again.send_signal(SIGKILL);
    again.wait();
    EXPECT_TRUE(eventually([&] { return state_of("chat") != SessionState::Working; }));
    const auto notices = chat.cards();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices.front().body.value_or(""),
                HasSubstr("The session ended before it picked up your reply."));
    EXPECT_TRUE(sessions::agent_of_chat_ended(*test.lock(), "chat"));
}

// A late hook of the ended agent, whose number names no agent of the chat by the time that Pelko
// looks: the agent ended but not yet reaped, another program that took its number, or a run of
// the agent's program that another process started. The chat rests.
TEST_F(AnsweredAgent, AHookThatToldOfNoAgentThatStillRunsLeavesTheChatAtRest) {
    std::uint32_t ended = 0;
    ASSERT_NO_FATAL_FAILURE(end_agent_at_work(ended));
    const Path other_program = test.home / "other";
    std::filesystem::copy_file("/bin/sh", other_program);

    std::vector<Child> runs;
    const auto run = [&](const Path& file) {
        return static_cast<std::uint32_t>(runs.emplace_back(run_until_ended(file)).pid());
    };
    const auto unreaped = [&] {
        const auto pid = run(program);
        runs.back().send_signal(SIGKILL);
        EXPECT_TRUE(eventually([&] { return has_ended(static_cast<pid_t>(pid)); }));
        return told_of(pid);
    };
    const auto of_another_program = [&] { return told_of(run(other_program)); };
    const auto under_another_parent = [&] {
        auto told = told_of(run(program));
        told.back().pid = ended;
        return told;
    };
    const struct {
        std::string_view what;
        std::function<std::vector<sessions::Ancestor>()> told;
    } cases[] = {{"an agent not yet reaped", unreaped},
                 {"another program", of_another_program},
                 {"another run of the program", under_another_parent}};
    for (const auto& [what, told] : cases) {
        SCOPED_TRACE(what);
        hear("UserPromptSubmit", told());
        EXPECT_EQ(state_of("chat"), SessionState::Idle);
        EXPECT_TRUE(sessions::agent_of_chat_ended(*test.lock(), "chat"));
    }
}

// Killed with its hook the moment that the hook has its answer, before the hook has even ended.
TEST_F(AnsweredAgent, AnAgentThatEndsAsItsHookTakesTheAnswerStopsWorkingToo) {
    start_agent(permission_request("chat"), "stays");
    ASSERT_NO_FATAL_FAILURE(allow());
    end_agent();
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
}

// Killed while its hook still waits, the agent leaves a hook that has yet to see it go and takes
// the answer all the same: the chat stops working, and the note on it, which no agent took, comes
// back once.
TEST_F(AnsweredAgent, AnAgentThatEndsBeforeItsHookTakesTheAnswerStopsWorkingAndItsNoteComesBack) {
    start_agent(permission_request("chat"));
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value() && holds_agent(); }));
    // The agent alone, not its hook.
    ::kill(static_cast<pid_t>(agent->pid()), SIGKILL);
    agent->wait();
    hold({.card_id = card_of("chat")->id, .action = "deny", .note = "Not on main"});
    EXPECT_THAT(answer(), HasSubstr("Not on main"));

    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
    EXPECT_EQ(card_of("chat")->body,
              "The session ended before it picked up your reply. What you wrote: “Not on main”");
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
}

// Killed a moment after its hook gave it the note, before it showed the note anywhere: the note
// comes back on a notice that offers the reply which starts the chat again, from the moment that
// the notice appears, and not only once the scan of running sessions finds the agent gone.
TEST_F(AnsweredAgent, ANoteThatAnAgentKilledAfterItsAnswerNeverShowedComesBackOfferingAReply) {
    start_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(deny_with_note_and_follow());
    end_agent();

    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
    const auto notice = *card_of("chat");
    EXPECT_EQ(notice.body,
              "The session ended before it picked up your reply. What you wrote: “Not on main”");
    EXPECT_TRUE(notice.allow_note);
    EXPECT_EQ(notice.primary.label, "Reply");
    EXPECT_EQ(notice.pelko_note, std::nullopt);
    EXPECT_TRUE(test.lock()->store.sessions.find("chat")->closed);
}

// Killed as its hook writes the answer, the agent closes its input before the system tells that it
// has ended: its hook says that the answer did not go while the agent still stands. The note comes
// back once, and the chat, at work on the answer, stops working when the agent is seen to end.
TEST_F(AnsweredAgent, AnAgentThatCouldNotBeGivenTheAnswerIsFollowedToItsEnd) {
    start_agent(permission_request("chat"), "unwritten");
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value() && holds_agent(); }));
    hold({.card_id = card_of("chat")->id, .action = "deny", .note = "Not on main"});
    EXPECT_THAT(answer(), HasSubstr("Not on main"));
    ASSERT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
    ASSERT_TRUE(card_of("chat").has_value());
    EXPECT_THAT(card_of("chat")->body.value_or(""), HasSubstr("What you wrote: “Not on main”"));
    EXPECT_EQ(state_of("chat"), SessionState::Working) << "while the agent lives, it may go on";

    end_agent();
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    EXPECT_THAT(card_of("chat")->body.value_or(""), HasSubstr("What you wrote: “Not on main”"));
}

// The hook goes as the answer comes: its connection sees it go and lets it go under the core lock,
// while the answer, given under that lock meanwhile, is already in the connection's slot. The note
// comes back once, and the agent, left at work on the answer, is followed to its end.
TEST_F(AnsweredAgent, AnAgentWhoseHookGoesAsItsAnswerComesIsFollowedToItsEnd) {
    start_agent(permission_request("chat"));
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value() && holds_agent(); }));
    const auto card_id = card_of("chat")->id;
    const auto hook = child_of_agent();
    ASSERT_TRUE(hook);
    {
        auto state = test.lock();
        ASSERT_EQ(::kill(*hook, SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return has_ended(*hook); }));
        // Time for the connection to see its hook go and wait for the lock to let it go. Should
        // it see that only after the answer, the answer is its own and it cannot write it: either
        // way the agent is to be followed.
        std::this_thread::sleep_for(200ms);
        replies::apply_card_answer(test, state,
                                   {.card_id = card_id, .action = "deny", .note = "Not on main"});
        replies::settle_removed_cards(test, state, store_expire(state->store, wall_now()));
        publish_core_change(test, state);
    }
    ASSERT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
    EXPECT_THAT(card_of("chat")->body.value_or(""), HasSubstr("What you wrote: “Not on main”"));
    EXPECT_TRUE(eventually([&] { return is_followed(); }));
    EXPECT_EQ(state_of("chat"), SessionState::Working) << "while the agent lives, it may go on";

    end_agent();
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    EXPECT_FALSE(is_followed());
}

// One kill of the agent's process group ends its hook first, and the agent a moment later: a note
// held for its undo window comes back saying that the session ended, as it did, not that the hook
// stopped waiting, and offering the reply that starts the chat again.
TEST_F(AnsweredAgent, ANoteHeldAsTheAgentEndsAMomentAfterItsHookSaysThatTheSessionEnded) {
    ASSERT_NO_FATAL_FAILURE(hold_note_as_agent_and_hook_are_killed());
    EXPECT_EQ(given_back("chat"),
              "The session ended before your answer reached it. What you wrote: “Not on main”");
    EXPECT_EQ(card_of("chat")->primary.label, "Reply") << "a reply starts the chat again";
}

// The chat runs in a second terminal too, whose Claude Code has said nothing since Pelko started
// but tells of itself in Claude Code's sessions folder. Killed after its hook gave it the note, the
// first gives the note back, as it never took it; the chat is the second's still, at work, and a
// reply to it does not start Claude Code on it once more.
TEST_F(AnsweredAgent, AnAgentKilledAfterItsAnswerLeavesTheChatToAnotherThatItsFilesTellOf) {
    const auto second = second_run_told_by_files();
    start_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(deny_with_note_and_follow());
    end_agent();

    EXPECT_EQ(given_back("chat"),
              "The session ended before it picked up your reply. What you wrote: “Not on main”");
    EXPECT_FALSE(test.lock()->store.sessions.find("chat")->closed);
    EXPECT_EQ(state_of("chat"), SessionState::Working);
}

// The same, killed with its hook while the undo window holds the note: the chat stays the second's.
TEST_F(AnsweredAgent, AnAgentKilledWithItsHookLeavesTheChatToAnotherThatItsFilesTellOf) {
    const auto second = second_run_told_by_files();
    ASSERT_NO_FATAL_FAILURE(hold_note_as_agent_and_hook_are_killed());

    EXPECT_EQ(given_back("chat"),
              "The session ended before your answer reached it. What you wrote: “Not on main”");
    EXPECT_FALSE(test.lock()->store.sessions.find("chat")->closed);
}

// A note that the hook wrote to an agent that went on was taken: its end gives nothing back.
TEST_F(AnsweredAgent, ANoteThatTheAgentWentOnFromStaysTakenWhenItEnds) {
    start_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(deny_with_note_and_follow());
    EXPECT_FALSE(test.lock()->sessions->words.entries().empty()) << "until the agent goes on";
    HookedChat{test.core(), test.home.path(), "chat"}.tool_event("PreToolUse", "Bash",
                                                                 json::Object{{"command", "make"}});
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());

    end_agent();
    EXPECT_TRUE(eventually([&] { return !is_followed(); }));
    EXPECT_FALSE(card_of("chat").has_value());
}

// Quit at the user's request, the agent ends its session, which has no card left, a moment after
// its hook gave it the note: the chat is not forgotten while the note waits to be settled, so its
// history is still read when the agent ends. A note that it shows as the refusal's result was
// taken; one that it does not show comes back.
TEST_F(AnsweredAgent, ANoteOfAnAgentThatEndedItsSessionIsSettledByItsHistory) {
    const std::string refusal =
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result",)"
        R"("content":"Not on main","is_error":true,"tool_use_id":"t1"}]},)"
        R"("toolDenialKind":"permission-rule"})"
        "\n";
    const std::string interrupted =
        R"({"type":"user","message":{"role":"user","content":[{"type":"text",)"
        R"("text":"[Request interrupted by user]"}]}})"
        "\n";
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "not shown");
        const HookedChat chat{test.core(), test.home.path(), "chat"};
        const auto history = test.home / "chat.jsonl";
        must(files::write(history, ""));
        chat.send("UserPromptSubmit", {{"prompt", "Go on"}, {"transcript_path", history.string()}});
        start_agent(permission_request("chat"));
        ASSERT_NO_FATAL_FAILURE(deny_with_note_and_follow());
        must(files::write(history, (shown ? refusal : "") + interrupted));
        chat.send("SessionEnd", {{"reason", "prompt_input_exit"}});
        end_agent();

        ASSERT_TRUE(eventually([&] { return !is_followed(); }));
        EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
        if (shown) {
            EXPECT_FALSE(card_of("chat").has_value());
        } else {
            EXPECT_EQ(given_back("chat"),
                      "The session ended before it picked up your reply. What you wrote: “Not on "
                      "main”");
        }
    }
}

// Woken with a reply to ask for, the agent ends before it asks: the reply comes back once, whether
// it went to the hooks at once or by way of the card reply's own road in the background.
TEST_F(AnsweredAgent, AReplyThatTheEndedAgentWasToAskForComesBack) {
    for (const bool in_the_background : {false, true}) {
        SCOPED_TRACE(in_the_background ? "in the background" : "at once");
        const auto chat_id = in_the_background ? "background" : "chat";
        start_agent(stop_hook_request(chat_id));
        ASSERT_TRUE(eventually([&] { return holds_stop_hook(chat_id); }));
        const Card answered = *card_of(chat_id);
        if (in_the_background) {
            replies::send_card_reply(test, test.lock(), answered, "Now ship it", wall_now());
        } else {
            must(sessions::send_card_reply_by_hooks(test.lock(), chat_id, "Now ship it", wall_now(),
                                                    &answered));
        }
        EXPECT_THAT(answer(), HasSubstr("\"exitCode\":2"));
        ASSERT_TRUE(eventually([&] { return is_followed(); }));
        EXPECT_FALSE(card_of(chat_id)) << "the agent may still ask for it";

        end_agent();
        ASSERT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        EXPECT_EQ(
            card_of(chat_id)->body,
            "The session ended before it picked up your reply. What you wrote: “Now ship it”");
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        EXPECT_EQ(state_of(chat_id), SessionState::Finished) << "as its notice asks for the user";
    }
}

// A reply to the chat's finished turn sets it to work, and its agent's Stop hook takes the reply
// up. Meanwhile the user opens the chat in a second terminal and leaves it there: that run works on
// no step of the chat, and its end gives back nothing of what the first one went on with.
TEST_F(AnsweredAgent, ASecondRunThatOpensTheChatAndIsLeftGivesBackNothingOfTheFirstOnes) {
    start_agent(stop_hook_request("chat"));
    ASSERT_TRUE(eventually([&] { return holds_stop_hook("chat"); }));
    const Card finished = *card_of("chat");
    // As the reply's undo window does, before the reply is sent.
    set_session_state(test.lock()->store, "chat", SessionState::Working, wall_now());

    auto second =
        must(Child::spawn({.program = program,
                           .arguments = {"-c", std::string(agent_script), std::string(hook_script),
                                         test.config.socket_path().string()},
                           .input = Stdio::Pipe,
                           .output = Stdio::Pipe}));
    must(second.input.write(hook_of_agent("SessionStart", {})));
    EXPECT_EQ(must(second.output.read_line()).value_or("") + "\n", plain_reply);

    replies::send_card_reply(test, test.lock(), finished, "Now ship it", wall_now());
    EXPECT_THAT(answer(), HasSubstr("\"exitCode\":2"));
    ASSERT_TRUE(eventually([&] { return is_followed(); }));
    const auto second_pid = static_cast<std::uint32_t>(second.pid());
    second.send_signal(SIGKILL);
    second.wait();
    // Had the second run been followed, its follower would be gone by now.
    EXPECT_TRUE(
        eventually([&] { return !test.lock()->sessions->answered_agents.contains(second_pid); }));
    EXPECT_FALSE(card_of("chat")) << "the first run may still ask for the reply";
    EXPECT_EQ(state_of("chat"), SessionState::Working);

    end_agent();
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
    EXPECT_EQ(card_of("chat")->body,
              "The session ended before it picked up your reply. What you wrote: “Now ship it”");
}

// A note for the agent's next step waits for an agent that will never take another step.
TEST_F(AnsweredAgent, ANoteForTheNextStepComesBackWhenTheAgentEnds) {
    start_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(allow_and_follow());
    HookedChat{test.core(), test.home.path(), "chat"}.tool_event("PreToolUse", "Bash",
                                                                 json::Object{{"command", "make"}});
    must(sessions::send_note_by_hooks(test.lock(), "chat", "Use the other branch",
                                      SendMode::NextStep, wall_now()));

    end_agent();
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
    EXPECT_EQ(card_of("chat")->body,
              "The session ended before it picked up your reply. What you wrote: “Use the other "
              "branch”");
    EXPECT_FALSE(test.lock()->sessions->hooks.at("chat").has_pending());
}

// The same for a Codex agent, whose note waits in the record of its hooks.
TEST_F(AnsweredAgent, ANoteForACodexAgentsNextStepComesBackWhenTheAgentEnds) {
    std::filesystem::copy_file("/bin/sh", test.home / "codex");
    const Path rollout =
        test.config.codex_home / "sessions/2025/01/02/rollout-2025-01-02T03-04-05-T.jsonl";
    test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
    const json::Object turn{{"turn_id", "t1"}, {"transcript_path", rollout.native()}};
    auto request = json::parse(permission_request("T")).value();
    request.set("agent", "codex");
    for (const auto& member : turn) request.find("event")->set(member.name, member.value);
    spawn_agent(test.home / "codex",
                {"-c", std::string(agent_script), std::string(hook_script),
                 test.config.socket_path().string()},
                json::to_text(request) + "\n");
    ASSERT_NO_FATAL_FAILURE(allow_and_follow("T"));
    HookedChat{test.core(), test.home.path(), "T", "codex"}.tool_event(
        "PreToolUse", "Bash", json::Object{{"command", "make"}}, turn);
    must(replies::core_send_message(test, "T", "Use the other branch", SendMode::NextStep));

    end_agent();
    ASSERT_TRUE(eventually([&] { return card_of("T").has_value(); }));
    EXPECT_EQ(card_of("T")->body,
              "The session ended before it picked up your reply. What you wrote: “Use the other "
              "branch”");
}

// Hooks answered at once hold nothing, and then the agent is killed with words waiting for its
// next step: they come back then, with the reason, for either agent.
TEST_F(AnsweredAgent, WordsForTheNextStepOfAnAgentAnsweredAtOnceComeBackWhenItEnds) {
    const Path rollout =
        test.config.codex_home / "sessions/2025/01/02/rollout-2025-01-02T03-04-05-T.jsonl";
    test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
    std::filesystem::copy_file("/bin/sh", test.home / "codex");
    for (const auto& [name, chat_id] : {std::pair{"claude", "chat"}, std::pair{"codex", "T"}}) {
        SCOPED_TRACE(name);
        const json::Object turn =
            name == std::string_view("codex")
                ? json::Object{{"turn_id", "t1"}, {"transcript_path", rollout.native()}}
                : json::Object{};
        const HookedChat chat{test.core(), test.home.path(), chat_id, name};
        chat.send("UserPromptSubmit", turn);
        auto request = json::parse(permission_request(chat_id)).value();
        request.set("agent", name);
        auto& event = *request.find("event");
        event.set("hook_event_name", "PreToolUse");
        for (const auto& member : turn) event.set(member.name, member.value);
        spawn_agent(test.home / name,
                    {"-c", std::string(agent_script), std::string(hook_script),
                     test.config.socket_path().string()},
                    json::to_text(request) + "\n");
        EXPECT_EQ(answer() + "\n", plain_reply);
        EXPECT_FALSE(is_followed()) << "nothing waits for it";

        must(replies::core_send_message(test, chat_id, "Use the other branch", SendMode::NextStep));
        EXPECT_TRUE(eventually([&] { return is_followed(); }));
        must(replies::core_send_message(test, chat_id, "And test it", SendMode::NextStep));
        EXPECT_EQ(test.lock()->sessions->answered_agents.size(), 1) << "one follower for one agent";
        EXPECT_EQ(state_of(chat_id), SessionState::Working);

        end_agent();
        ASSERT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        EXPECT_EQ(card_of(chat_id)->body,
                  "The session ended before it picked up your reply. What you wrote: “Use the "
                  "other branch\n\nAnd test it”");
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        EXPECT_NE(state_of(chat_id), SessionState::Working);
        EXPECT_FALSE(is_followed());
        // A reply to its notice finds that no agent runs the chat, rather than wait for one.
        EXPECT_TRUE(sessions::agent_of_chat_ended(*test.lock(), chat_id));
    }
}

// An answer given at once carries the words left for the agent's next step, and the agent is
// killed as its hook hands them on: they come back saying that the session ended, as it did. With
// the agent alive, a hook that could not hand them on tells nothing of an end.
TEST_F(AnsweredAgent, WordsThatAHookAnsweredAtOnceLeftUnreadSayWhetherTheAgentEnded) {
    const Path rollout =
        test.config.codex_home / "sessions/2025/01/02/rollout-2025-01-02T03-04-05-T.jsonl";
    test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
    std::filesystem::copy_file("/bin/sh", test.home / "codex");
    const json::Object turn{{"turn_id", "t1"}, {"transcript_path", rollout.native()}};
    for (const bool kills : {false, true}) {
        SCOPED_TRACE(kills ? "the hook's agent is killed" : "the hook's agent lives");
        // A Pelko that has seen no agent of the chat end.
        test.stop();
        test.start();
        const HookedChat chat{test.core(), test.home.path(), "T", "codex"};
        chat.send("UserPromptSubmit", turn);
        must(replies::core_send_message(test, "T", "Use the other branch", SendMode::NextStep));
        auto request = json::parse(permission_request("T")).value();
        request.set("agent", "codex");
        auto& event = *request.find("event");
        event.set("hook_event_name", "PreToolUse");
        for (const auto& member : turn) event.set(member.name, member.value);
        spawn_agent(test.home / "codex",
                    {"-c", std::string(agent_script), std::string(hook_script),
                     test.config.socket_path().string(), kills ? "unwritten kills" : "unwritten"},
                    json::to_text(request) + "\n");
        EXPECT_THAT(answer(), HasSubstr("Use the other branch"));

        ASSERT_TRUE(eventually([&] { return card_of("T").has_value(); }));
        const auto reason = kills ? deck::session_gone_reason : sessions::moved_on_reason;
        EXPECT_EQ(card_of("T")->body,
                  fmt::format("{} What you wrote: “Use the other branch”", reason));
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        end_agent();
        store_remove_card(test.lock()->store, card_of("T")->id);
    }
}

// Woken for a reply, the Stop hook of an agent that is killed just then leaves the instruction
// unread: the reply comes back saying that the session ended. A hook that could not hand it on
// while its agent lives says that the session stopped listening.
TEST_F(AnsweredAgent, AReplyWhoseWakeUpAHookLeftUnreadSaysWhetherTheAgentEnded) {
    for (const bool kills : {false, true}) {
        SCOPED_TRACE(kills ? "the hook's agent is killed" : "the hook's agent lives");
        const std::string chat_id = kills ? "killed" : "lives";
        start_agent(stop_hook_request(chat_id), kills ? "unwritten kills" : "unwritten");
        ASSERT_TRUE(eventually([&] { return holds_stop_hook(chat_id); }));
        const Card answered = *card_of(chat_id);
        must(sessions::send_card_reply_by_hooks(test.lock(), chat_id, "Now ship it", wall_now(),
                                                &answered));
        EXPECT_THAT(answer(), HasSubstr("\"exitCode\":2"));

        const auto reason = kills ? deck::session_gone_reason : sessions::moved_on_reason;
        EXPECT_TRUE(eventually([&] {
            const auto notice = card_of(chat_id);
            return notice &&
                   notice->body == fmt::format("{} What you wrote: “Now ship it”", reason);
        }));
        EXPECT_THAT(test.lock()->sessions->words.entries(), testing::IsEmpty());
        end_agent();
    }
}

// A launcher named as Claude Code starts the script host that runs the agent, and outlives it.
TEST_F(AnsweredAgent, TheAgentBelowItsLauncherIsTheOneFollowed) {
    start_launched_agent(permission_request("chat"));
    ASSERT_NO_FATAL_FAILURE(allow());
    ASSERT_TRUE(eventually([&] { return followed_pid().has_value(); }));
    const auto followed = *followed_pid();
    EXPECT_NE(followed, static_cast<std::uint32_t>(agent->pid()));
    EXPECT_EQ(::kill(static_cast<pid_t>(followed), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return state_of("chat") == SessionState::Idle; }));
    end_agent();
}

// A hook may name any process above it; only what the system names counts.
TEST_F(AnsweredAgent, AnAgentThatTheHookOnlyNamesIsNotFollowed) {
    start_agent(permission_request("theirs"));
    ASSERT_TRUE(eventually([&] { return card_of("theirs").has_value(); }));
    const json::Value words = json::Object{
        {"ancestors",
         json::Array{json::Object{{"pid", agent->pid()}, {"comm", program.string()}}}}};
    Stream hook = connect_and_write(permission_request("chat", "Bash", json::Object{}, words));
    ASSERT_TRUE(eventually([&] { return card_of("chat").has_value(); }));
    hold({card_of("chat")->id, "primary"});
    EXPECT_THAT(hook.read_line().value(), testing::Optional(HasSubstr("allow")));
    hook.close();

    ASSERT_NO_FATAL_FAILURE(allow_and_follow("theirs"));
    EXPECT_EQ(test.lock()->sessions->answered_agents.at(static_cast<std::uint32_t>(agent->pid())),
              IdSet{"theirs"});
    end_agent();
    EXPECT_TRUE(eventually([&] { return state_of("theirs") == SessionState::Idle; }));
    EXPECT_EQ(state_of("chat"), SessionState::Working);
}

// The process kept for a chat is followed once words are left for its next step, by whatever road
// they came, at the chat's next hook; and one that ends with nothing waiting is let go.
TEST_F(AnsweredAgent, AKeptProcessIsFollowedForWordsLeftByAnyRoadAndLetGoOnceItEnds) {
    const auto program = std::filesystem::canonical("/bin/sh").string();
    std::vector<Child> shells;
    const auto kept_for = [&](std::string_view chat_id) {
        shells.push_back(must(Child::spawn({.program = "/bin/sh",
                                            .arguments = {"-c", "while read -r _; do :; done"},
                                            .input = Stdio::Pipe})));
        const auto pid = static_cast<std::uint32_t>(shells.back().pid());
        EXPECT_TRUE(eventually([&] {
            const auto row = platform::process_row(pid);
            return row && row->executable == program;
        }));
        replies::keep_agent_of_hook(test, "claude", chat_id,
                                    [&] { return platform::RunningProcess::of(pid, program); });
        return pid;
    };
    const HookedChat gone{test.core(), test.home.path(), "gone"};
    const HookedChat chat{test.core(), test.home.path(), "chat"};
    gone.send("UserPromptSubmit");
    chat.send("UserPromptSubmit");
    kept_for("gone");
    shells.back().send_signal(SIGKILL);
    shells.back().wait();
    const auto pid = kept_for("chat");
    EXPECT_THAT(test.lock()->sessions->hook_agents, ElementsAre(Key("chat")));
    // Its chat still tells that its agent ended, and a reply to it takes another road than the
    // queue of an agent that will not run again.
    EXPECT_TRUE(sessions::agent_of_chat_ended(*test.lock(), "gone"));
    EXPECT_FALSE(sessions::agent_of_chat_ended(*test.lock(), "chat"));

    // Left by another road than a message from Pelko's own window, which follows at once.
    test.lock()->sessions->words.enter({.chat_id = "chat",
                                        .text = "Use the other branch",
                                        .reason = std::string(deck::closed_reason),
                                        .stage = sessions::Words::Stage::NextStep});
    EXPECT_FALSE(test.lock()->sessions->answered_agents.contains(pid));
    replies::keep_agent_of_hook(test, "claude", "chat", [] {
        ADD_FAILURE() << "the kept process is looked for again";
        return std::optional<platform::RunningProcess>();
    });
    EXPECT_TRUE(test.lock()->sessions->answered_agents.contains(pid));
    for (auto& shell : shells) {
        shell.send_signal(SIGKILL);
        shell.wait();
    }
    EXPECT_TRUE(eventually([&] { return state_of("chat") != SessionState::Working; }));
}

// The chat's agent went on in a process that still runs elsewhere, and the chat is taken up again
// in another: that one is the process whose end gives back what waits for its next step.
TEST_F(AnsweredAgent, WordsComeBackWhenTheProcessThatTookUpTheChatAgainEnds) {
    const auto shell = [] {
        return must(Child::spawn({.program = "/bin/sh",
                                  .arguments = {"-c", "while read -r _; do :; done"},
                                  .input = Stdio::Pipe}));
    };
    const auto program = std::filesystem::canonical("/bin/sh").string();
    const auto process_of = [&](const Child& child) {
        const auto pid = static_cast<std::uint32_t>(child.pid());
        EXPECT_TRUE(eventually([&] {
            const auto row = platform::process_row(pid);
            return row && row->executable == program;
        }));
        return [pid, &program] { return platform::RunningProcess::of(pid, program); };
    };
    auto first = shell();
    auto second = shell();
    const HookedChat chat{test.core(), test.home.path(), "chat"};
    chat.send("UserPromptSubmit");
    const auto first_process = process_of(first);
    sessions::follow_answered_agent(test, "chat", *first_process());
    chat.send("Stop");
    // The first process goes on with another chat; this one is taken up by the second.
    chat.send("UserPromptSubmit");
    chat.tool_event("PreToolUse", "Bash", json::Object{{"command", "make"}});
    replies::keep_agent_of_hook(test, "claude", "chat", process_of(second));

    must(replies::core_send_message(test, "chat", "Use the other branch", SendMode::NextStep));
    second.send_signal(SIGKILL);
    second.wait();
    EXPECT_TRUE(eventually([&] { return state_of("chat") != SessionState::Working; }));
    const auto notices = chat.cards();
    ASSERT_FALSE(notices.empty());
    EXPECT_THAT(notices.front().body.value_or(""),
                HasSubstr("The session ended before it picked up your reply."));
    first.send_signal(SIGKILL);
    first.wait();
}

}  // namespace
}  // namespace pelko::test
