#pragma once

#include <sys/types.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/paths.h"
#include "base/stream.h"
#include "base/time.h"

namespace pelko {

/// What a child's standard stream is joined to. `Log` sends each line that the child writes to our
/// log (base/log.h), after the program's name and escaped like every line there.
enum class Stdio { Null, Pipe, Inherit, Log };

/// Where a child stands among our processes. In a group of its own, signals reach all that the
/// child started. A child that reads the terminal must stay in ours; one that must never reach a
/// terminal, not even by opening it, takes a session of its own.
enum class Grouping { Ours, OwnGroup, OwnSession };

struct Command {
    /// A bare name is sought in the PATH that the child gets.
    Path program;
    std::vector<std::string> arguments;
    std::optional<Path> folder;

    /// The child's variables: ours (unless `clear_environment`), less `unset`, plus `environment`.
    Environment environment;
    std::vector<std::string> unset;
    bool clear_environment = false;

    Stdio input = Stdio::Null;
    Stdio output = Stdio::Null;
    Stdio errors = Stdio::Null;

    Grouping grouping = Grouping::OwnGroup;
};

struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool succeeded() const { return code == 0; }
    /// False when the system could not tell, as when another has reaped the child already.
    bool is_known() const { return code || signal; }
    /// "exit status: 1" or "signal: 9"
    std::string describe() const;
};

/// A running program. Dropping it kills a child that still runs, with its group; either way it is
/// reaped. Its calls wait as "base/runtime.h" describes.
class Child {
public:
    static Result<Child> spawn(const Command& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    pid_t pid() const;
    /// Signals the child's group, or the child alone when it has none. Any thread may call it.
    void send_signal(int signal) const;

    ExitStatus wait() const;
    std::optional<ExitStatus> try_wait() const;
    /// Asks with SIGTERM, insists with SIGKILL after `grace`, and waits for the end.
    ExitStatus terminate(Duration grace) const;

    /// Lets the program run on by itself.
    void detach() &&;

    /// Open where the command asked for a pipe.
    Stream input;
    Stream output;
    Stream errors;

private:
    class Process;
    Child();
    std::unique_ptr<Process> process_;
};

struct RunOptions {
    std::optional<std::string> input;
    std::optional<Duration> timeout;
    /// How much of each output stream is kept; the rest is read and dropped.
    size_t output_limit = 64 << 20;
};

struct ProgramOutput {
    ExitStatus status;
    std::string output;
    std::string errors;
};

/// Runs a program to its end and collects what it wrote. One that outlasts the time limit is
/// killed, and the error has the code ETIMEDOUT.
Result<ProgramOutput> run_program(Command command, const RunOptions& options = {});

/// How long a program that was launched has to fail at once: one that ends with a failure by then
/// has not started what it was to start, as a terminal that cannot reach its display.
inline constexpr auto launch_failure_window = 1s;

/// Starts a program that runs on by itself. Fails also when it ends with a failure within
/// `launch_failure_window`, for which it waits as "base/runtime.h" describes: from a task, it
/// costs no thread. One that runs on, or ends well by then, has launched.
Result<void> launch_program(const Command& command);

bool is_process_alive(pid_t pid);

}  // namespace pelko
