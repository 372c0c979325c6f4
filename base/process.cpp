#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "base/runtime.h"
#include "base/system_call.h"
#include "base/utility.h"

namespace pelko {
namespace {

constexpr std::string_view default_search_path = "/usr/local/bin:/usr/bin:/bin";
/// How often a child is asked whether it has ended, on a system that cannot announce it.
constexpr auto exit_poll_interval = 20ms;

/// A descriptor that becomes readable when the process ends, where the system has such a thing.
Descriptor exit_notice([[maybe_unused]] pid_t pid) {
#ifdef SYS_pidfd_open
    return Descriptor(int(syscall(SYS_pidfd_open, pid, 0)));
#else
    return {};
#endif
}

Environment environment_of(const Command& command) {
    Environment variables = command.clear_environment ? Environment{} : current_environment();
    for (const auto& name : command.unset) variables.erase(name);
    for (const auto& [name, value] : command.environment) variables[name] = value;
    return variables;
}

Result<Path> locate(const Path& program, const Environment& variables) {
    if (program.has_parent_path()) return program;
    const std::string* search_path = lookup(variables, "PATH");
    auto found = find_program(program.native(), search_path ? *search_path : default_search_path);
    if (!found) return fail_errno(ENOENT);
    return *std::move(found);
}

/// The null-terminated array that `exec` takes. It points into `texts`.
Result<std::vector<char*>> c_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        if (text.contains('\0')) return fail_errno(EINVAL);
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

/// A session leader also leads a group of its own, with its own id.
short grouping_flag(Grouping grouping) {
    switch (grouping) {
        case Grouping::Ours:
            return 0;
        case Grouping::OwnGroup:
            return POSIX_SPAWN_SETPGROUP;
        case Grouping::OwnSession:
            return POSIX_SPAWN_SETSID;
    }
    return 0;
}

/// Everything that `posix_spawn` is told besides the command line.
class SpawnPlan {
public:
    explicit SpawnPlan(const Command& command) {
        posix_spawn_file_actions_init(&actions_);
        if (command.folder)
            posix_spawn_file_actions_addchdir_np(&actions_, command.folder->c_str());

        // Neither the signals that we block nor those that we ignore are the child's business,
        // but for one: a child whose lines go to our log, and whatever it starts, may outlive us,
        // and then its writes fail instead of ending it. We ignore SIGPIPE once we make a Stream.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if (command.output == Stdio::Log || command.errors == Stdio::Log) sigdelset(&all, SIGPIPE);
        posix_spawnattr_init(&attributes_);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                   grouping_flag(command.grouping));
    }

    SpawnPlan(const SpawnPlan&) = delete;

    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    /// Arranges one of the child's standard streams, and returns our end if it is a pipe.
    Result<Stream> connect(int child_fd, Stdio mode) {
        if (mode == Stdio::Null) {
            posix_spawn_file_actions_addopen(&actions_, child_fd, "/dev/null", O_RDWR, 0);
        }
        if (mode != Stdio::Pipe && mode != Stdio::Log) return Stream();

        int ends[2];
        TRY(system_call([&] { return pipe2(ends, O_CLOEXEC); }));
        Descriptor ours(ends[0]), theirs(ends[1]);
        if (child_fd == STDIN_FILENO) std::swap(ours, theirs);
        posix_spawn_file_actions_adddup2(&actions_, theirs.get(), child_fd);
        child_ends_.push_back(std::move(theirs));
        return Stream(std::move(ours));
    }

    Result<pid_t> start(const Command& command) {
        const Environment variables = environment_of(command);
        const Path program = TRY(locate(command.program, variables));
        std::vector<std::string> words{command.program};
        words.insert(words.end(), command.arguments.begin(), command.arguments.end());
        std::vector<std::string> assignments;
        for (const auto& [name, value] : variables) assignments.push_back(name + '=' + value);
        const auto argv = TRY(c_array(words));
        const auto envp = TRY(c_array(assignments));

        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        pid_t pid = 0;
        const int error =
            posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), envp.data());
        if (error) return fail_errno(error);
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    std::vector<Descriptor> child_ends_;
};

/// Waits for children that nobody else waits for, and reads what they say to the log. Like them,
/// it may outlive `main`.
TaskGroup& reapers() {
    static auto* group = new TaskGroup;
    return *group;
}

/// A longer line reaches the log as a note that it was dropped.
constexpr size_t log_line_limit = 4096;

/// Passes each line of the stream to the log until the last writer closes it: the child and
/// whatever it started, which may outlive it.
void log_lines_of(std::string program, Stream stream) {
    reapers().spawn(
        "child log", [program = std::move(program), stream = std::move(stream)]() mutable {
            while (true) {
                const auto line = stream.read_line(log_line_limit);
                if (!line && line.error().code == EMSGSIZE) {
                    log_line("{}: (dropped a line longer than {} bytes)", program, log_line_limit);
                    continue;
                }
                if (!line || !*line) return;
                log_line("{}: {}", program, **line);
            }
        });
}

}  // namespace

/// Until the child is reaped, its number, and with it the number of its group, cannot be given to
/// another process. So an ended child is reaped only when it is dropped: a signal to its group
/// reaches what it left behind, and never a group that has since been given the same number.
class Child::Process {
public:
    Process(pid_t pid, bool leads_group)
        : pid_(pid), leads_group_(leads_group), exit_notice_(exit_notice(pid)) {}

    Process(const Process&) = delete;

    ~Process() {
        if (holds_number_) (void)system_call([&] { return waitpid(pid_, nullptr, 0); });
    }

    pid_t pid() const { return pid_; }

    void send_signal(int signal) {
        std::lock_guard lock(mutex_);
        if (status_ && (!leads_group_ || !holds_number_)) return;
        kill(leads_group_ ? -pid_ : pid_, signal);
    }

    std::optional<ExitStatus> try_wait() {
        std::lock_guard lock(mutex_);
        if (status_) return status_;
        siginfo_t info{};
        constexpr int options = WEXITED | WNOHANG | WNOWAIT;
        const auto noticed = system_call([&] { return waitid(P_PID, pid_, &info, options); });
        if (!noticed) {
            status_.emplace();
        } else if (info.si_pid == pid_) {
            holds_number_ = true;
            status_ = info.si_code == CLD_EXITED ? ExitStatus{.code = info.si_status}
                                                 : ExitStatus{.signal = info.si_status};
        }
        return status_;
    }

    ExitStatus wait() {
        while (true) {
            if (const auto status = try_wait()) return *status;
            exit_notice_ ? wait_readable(exit_notice_.get()) : sleep_for(exit_poll_interval);
        }
    }

private:
    const pid_t pid_;
    const bool leads_group_;
    const Descriptor exit_notice_;
    std::mutex mutex_;
    std::optional<ExitStatus> status_;
    /// The child has ended and is not reaped yet.
    bool holds_number_ = false;
};

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exit status: {}", *code);
    return signal ? fmt::format("signal: {}", *signal) : "unknown exit status";
}

Result<Child> Child::spawn(const Command& command) {
    SpawnPlan plan(command);
    Child child;
    child.input = TRY(plan.connect(STDIN_FILENO, command.input));
    child.output = TRY(plan.connect(STDOUT_FILENO, command.output));
    child.errors = TRY(plan.connect(STDERR_FILENO, command.errors));
    const pid_t pid = TRY(plan.start(command));
    child.process_ = std::make_unique<Process>(pid, command.grouping != Grouping::Ours);
    const std::string name = command.program.filename();
    if (command.output == Stdio::Log) log_lines_of(name, std::move(child.output));
    if (command.errors == Stdio::Log) log_lines_of(name, std::move(child.errors));
    return child;
}

Child::Child() = default;
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
    const Child replaced(std::move(*this));
    input = std::move(other.input);
    output = std::move(other.output);
    errors = std::move(other.errors);
    process_ = std::move(other.process_);
    return *this;
}

Child::~Child() {
    if (!process_ || process_->try_wait()) return;
    process_->send_signal(SIGKILL);
    std::move(*this).detach();
}

pid_t Child::pid() const {
    return process_->pid();
}

void Child::send_signal(int signal) const {
    process_->send_signal(signal);
}

ExitStatus Child::wait() const {
    return process_->wait();
}

std::optional<ExitStatus> Child::try_wait() const {
    return process_->try_wait();
}

ExitStatus Child::terminate(Duration grace) const {
    send_signal(SIGTERM);
    with_timeout(grace, [&] { wait(); });
    send_signal(SIGKILL);
    return wait();
}

void Child::detach() && {
    reapers().spawn("reap", [process = std::move(process_)] { process->wait(); });
}

Result<ProgramOutput> run_program(Command command, const RunOptions& options) {
    if (options.input) command.input = Stdio::Pipe;
    command.output = command.errors = Stdio::Pipe;
    Child child = TRY(Child::spawn(command));
    Finally kill_group([&] { child.send_signal(SIGKILL); });

    ProgramOutput result;
    const auto collect = [&] {
        TaskGroup pipes;
        if (options.input) {
            pipes.spawn("program input", [&] {
                (void)child.input.write(*options.input);  // A program need not read it all.
                child.input.close();
            });
        }
        const Task errors = pipes.spawn("program errors", [&] {
            result.errors = child.errors.read_all(options.output_limit).value_or("");
        });
        result.output = child.output.read_all(options.output_limit).value_or("");
        errors.join();
        result.status = child.wait();
    };
    if (!options.timeout) {
        collect();
    } else if (!with_timeout(*options.timeout, collect)) {
        return std::unexpected(Error{"timed out", ETIMEDOUT});
    }
    kill_group.dismiss();
    return result;
}

Result<void> launch_program(const Command& command) {
    auto child = TRY(Child::spawn(command));
    std::optional<ExitStatus> ended;
    {
        // A wait that is cut short, as by a cancelled task, leaves the program running: it was
        // launched to outlive its caller.
        const Finally run_on([&] {
            if (!ended) std::move(child).detach();
        });
        with_timeout(launch_failure_window, [&] { ended = child.wait(); });
    }
    if (ended && !ended->succeeded()) return fail("it ended at once ({})", ended->describe());
    return {};
}

bool is_process_alive(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace pelko
