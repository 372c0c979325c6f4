#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"
#include "base/paths.h"

namespace pelko::platform {

struct ProcessRow {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    /// The full path of the program; its short name when the system does not reveal the path.
    std::string executable;
};

/// Every running process, by ascending id; empty when the system does not tell. Reads files.
std::vector<ProcessRow> process_table();

/// One running process, as the system tells now; nothing once it has gone. Reads files.
std::optional<ProcessRow> process_row(std::uint32_t pid);

/// The words of a process's command line, the program first; empty once the process has gone.
std::vector<std::string> process_arguments(std::uint32_t pid);

/// The value of a variable in the environment that a process of this user started with; none when
/// it has no such variable, has gone, or is not ours to read.
std::optional<std::string> process_environment_value(std::uint32_t pid, std::string_view name);

/// For each of `files`, whether another running process holds it open now, under any of its
/// names: this one's own descriptors do not count. A file that does not exist is held by none.
/// Reads files.
std::vector<bool> files_held_open(std::span<const Path> files);

/// A process of this user, held by a process descriptor: while it lives, its number names no other
/// process, and once it has ended, it names none.
class RunningProcess {
public:
    /// Nothing when the process is gone already, is another user's, or does not run `program`
    /// (the path of its program, or its short name, as `ProcessRow` gives it). One that has ended
    /// by the time that it is held is given as ended, whatever it ran: the process that the caller
    /// saw under this number has gone, whether it was this one or one before it.
    static std::optional<RunningProcess> of(std::uint32_t pid, std::string_view program);

    std::uint32_t pid() const { return pid_; }
    /// Waits as a task, which takes no thread, until the process has ended.
    void wait_for_end() const;
    /// Whether the process has ended already. Does not wait.
    bool has_ended() const;
    /// A second hold on the same process, for a follower that may outlast this one; nothing when
    /// the system gives no further descriptor.
    std::optional<RunningProcess> another_hold() const;

private:
    RunningProcess(Descriptor handle, std::uint32_t pid) : handle_(std::move(handle)), pid_(pid) {}

    Descriptor handle_;
    std::uint32_t pid_;
};

}  // namespace pelko::platform
