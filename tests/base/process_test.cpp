/*
 * Runs real shell scripts and local sockets to check how child processes are started, fed, timed
 * out, signalled and cleaned up, and how streams cut their input into lines. Scripts report back
 * through piped output, or through a marker file where the program is meant to outlive its
 * launcher. Effects that come a little later are polled with `eventually`. Where both ends of a
 * pipe or socket must move at once, the work is put into a `TaskGroup`.
 */
#include "base/process.h"

#include <gmock/gmock.h>

#include "base/local_socket.h"
#include "base/runtime.h"
#include "base/text.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

Command shell(std::string script) {
    return {.program = "sh", .arguments = {"-c", std::move(script)}, .output = Stdio::Pipe};
}

/// An orphan stays a zombie where nothing adopts it.
bool has_ended(pid_t pid) {
    // The state letter follows the name in brackets, and Z is a zombie. If the file cannot be read
    // the process is gone, and the fallback text makes that count as ended too.
    return files::read(fmt::format("/proc/{}/stat", pid)).value_or(") Z").contains(") Z");
}

TEST(Process, LargeInputAndBothOutputsFlowAtOnce) {
    // 3 MiB is more than a pipe holds by default, and `tee` sends it back on both outputs. Writing
    // all the input before reading, or emptying one output before the other, would block for ever.
    const std::string input(3 << 20, 'x');
    TaskGroup tasks;
    tasks.spawn("run", [&] {
        const auto run = must(run_program(shell("tee /dev/stderr; exit 3"), {.input = input}));
        EXPECT_TRUE(run.output == input && run.errors == input);
        EXPECT_EQ(run.status.code, 3);
    });
    tasks.join();
    // This run is outside a task. Output beyond the limit is cut off and is not an error.
    EXPECT_EQ(must(run_program(shell("cat"), {.input = input, .output_limit = 2})).output, "xx");
}

TEST(Process, AShellQuotedWordReachesTheProgramUnchanged) {
    for (std::string_view word : {"", "plain", "it's", "''", "a'b\"c$d`e\\f\ng", "'\\''"}) {
        EXPECT_EQ(must(run_program(shell("printf %s " + text::shell_quoted(word)))).output, word);
    }
}

TEST(Process, GetsItsOwnFolderAndVariables) {
    const Scratch scratch;
    Command command = shell("pwd; echo \"$HOME/$GREETING\"");
    command.folder = scratch.path();
    command.unset = {"HOME"};
    command.environment = {{"GREETING", "hello"}};
    // With HOME unset the shell puts nothing before the slash, which gives `/hello`.
    EXPECT_EQ(must(run_program(command)).output, fmt::format("{}\n/hello\n", scratch.path()));
    EXPECT_TRUE(run_program({.program = "no-such-program"}).error().is_not_found());
}

// `yes` passes the limit of 10 bytes at once and never ends, so reaching the limit must neither
// finish the run nor keep the timer from being served.
TEST(Process, AFloodStillTimesOut) {
    EXPECT_EQ(run_program(shell("yes"), {.timeout = 50ms, .output_limit = 10}).error().code,
              ETIMEDOUT);
}

TEST(Process, AProgramThatFailsAtOnceHasNotLaunchedAndTheWaitForThatCostsNoThread) {
    const auto launch = [](std::string script) {
        return launch_program({.program = "sh", .arguments = {"-c", std::move(script)}});
    };
    EXPECT_EQ(error_of(launch("echo cannot open display >&2; exit 3")),
              "it ended at once (exit status: 3)");
    // Ending at once is a failure only with a bad status.
    must(launch("exit 0"));

    // One that runs on past the moment has launched, and goes on by itself.
    const Scratch scratch;
    const auto mark = scratch.path() / "ran";
    bool launched = false;
    bool others_ran_meanwhile = false;
    TaskGroup tasks;
    tasks.spawn("launch", [&] {
        must(launch(fmt::format("sleep 2; : >{}", text::shell_quoted(mark.native()))));
        launched = true;
    });
    // True only if this task had its turn before the launch returned.
    tasks.spawn("meanwhile", [&] { others_ran_meanwhile = !launched; });
    tasks.join();
    EXPECT_TRUE(launched && others_ran_meanwhile);
    EXPECT_TRUE(eventually([&] { return files::exists(mark); }));
}

TEST(Process, ALaunchCutShortLeavesTheProgramRunning) {
    // As a host that is told to stop, for the update that it has just launched.
    const Scratch scratch;
    const auto mark = scratch.path() / "ran";
    const auto script = fmt::format("sleep 0.5; : >{}", text::shell_quoted(mark.native()));
    // The limit strikes while the launch is still watching the program. The script writes its mark
    // only after half a second, so the mark proves that the program outlived the cancelled call.
    EXPECT_FALSE(with_timeout(100ms, [&] {
        return launch_program({.program = "sh", .arguments = {"-c", script}});
    }));
    EXPECT_TRUE(eventually([&] { return files::exists(mark); }));
}

TEST(Process, DroppingAChildEndsItsWholeGroup) {
    std::optional child(must(Child::spawn(shell("sleep 600 & echo $!; wait"))));
    const pid_t pid = child->pid();
    // The shell prints the number of its background `sleep`, which belongs to the same process
    // group.
    const pid_t grandchild = *text::parse_number<pid_t>(*must(child->output.read_line()));
    child.reset();
    // The child must be reaped, so that its number is gone, but the grandchild may remain as a
    // zombie.
    EXPECT_TRUE(eventually([&] { return !is_process_alive(pid) && has_ended(grandchild); }));
}

// Were the number given away, the signal to the group could end another program's group.
TEST(Process, AnEndedChildKeepsItsNumberForWhatItLeftUntilItIsDropped) {
    std::optional child(must(Child::spawn(shell("sleep 600 & echo $!"))));
    const pid_t pid = child->pid();
    const pid_t grandchild = *text::parse_number<pid_t>(*must(child->output.read_line()));
    EXPECT_EQ(child->wait().code, 0);
    // The shell has ended, yet its number still exists because the zombie is not reaped by `wait`.
    // That keeps the group number from being reused before the signal below.
    EXPECT_TRUE(is_process_alive(pid));

    child->send_signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return has_ended(grandchild); }));
    child.reset();
    // No polling here: dropping the child reaps it before `reset` returns.
    EXPECT_FALSE(is_process_alive(pid));
}

TEST(Process, AChildWhoseLinesGoToTheLogOutlivesItsReader) {
    const auto ignores_broken_pipes = [](Stdio errors) {
        Command command = shell(R"(sed -n 's/^SigIgn:\t*//p' /proc/$$/status)");
        command.errors = errors;
        Child child = must(Child::spawn(command));
        const auto ignored = must(child.output.read_line()).value_or("");
        child.wait();
        // The mask is in hex with signal n at bit n - 1. SIGPIPE is 13 on Linux, so the bit is
        // 0x1000.
        return (std::stoull(ignored, nullptr, 16) >> (SIGPIPE - 1) & 1) == 1;
    };
    EXPECT_TRUE(ignores_broken_pipes(Stdio::Log));
    EXPECT_FALSE(ignores_broken_pipes(Stdio::Pipe));
}

TEST(Process, TerminateInsistsAfterTheGrace) {
    Child child = must(Child::spawn(shell("trap '' TERM; echo ready; sleep 600")));
    // The line shows that the trap is set. A TERM sent earlier could end the shell, and the result
    // would not be SIGKILL.
    must(child.output.read_line());
    EXPECT_EQ(child.terminate(10ms).signal, SIGKILL);
}

TEST(Stream, SurvivesTimeOutsLongLinesAndAVanishedPeer) {
    const Scratch scratch;
    auto listener = must(LocalListener::bind(scratch / "socket"));
    Stream client = must(connect_local(scratch / "socket"));
    Stream server = must(listener.accept());

    must(client.write("hal"));
    // The read is cut short with "hal" already received. Those bytes must stay buffered, so that
    // the next read gives "half".
    EXPECT_FALSE(with_timeout(20ms, [&] { return server.read_line(); }));
    must(client.write("f\n" + std::string(50'000, 'x') + "\n\nnext\nlast"));
    client.close();

    EXPECT_EQ(must(server.read_line(100)), "half");
    // The line over the limit is dropped whole, and the next read starts at the empty line after
    // it.
    EXPECT_EQ(server.read_line(100).error().code, EMSGSIZE);
    // "last" has no line break and is ended by the close; only after it does a read give nothing.
    for (const char* line : {"", "next", "last"}) EXPECT_EQ(must(server.read_line(100)), line);
    EXPECT_EQ(must(server.read_line()), std::nullopt);
    EXPECT_EQ(server.write("anybody?").error().code, EPIPE);
}

TEST(Stream, ReadsLongLinesWholeWhetherMoreFollowsOrNot) {
    const Scratch scratch;
    auto listener = must(LocalListener::bind(scratch / "socket"));
    Stream client = must(connect_local(scratch / "socket"));
    Stream server = must(listener.accept());
    const std::string long_line(3 << 20, 'x');

    TaskGroup writer;
    // The writer needs its own task, since a socket does not hold 3 MiB by default and the write
    // ends only as the other side reads.
    writer.spawn("writer", [&] { must(client.write(long_line + "\n")); });
    EXPECT_EQ(must(server.read_line()), long_line);
    writer.join();
    // One write carries several lines, so what was read beyond "short" must be kept as the start
    // of the long line.
    writer.spawn("writer", [&] { must(client.write("short\n" + long_line + "\nnext\n")); });
    for (const auto& line : {std::string("short"), long_line, std::string("next")}) {
        EXPECT_EQ(must(server.read_line()), line);
    }
}

}  // namespace
}  // namespace pelko::test
