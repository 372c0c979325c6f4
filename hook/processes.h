#pragma once

// What the hook asks the operating system about processes; the one part of it that is not POSIX.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelko::hook {

using Pid = std::uint32_t;

struct Process {
    Pid parent = 0;
    /// The path of its program, or its short name when the system does not reveal the path.
    std::string program;
};

/// Nothing once the process has gone.
std::optional<Process> look_up_process(Pid pid);

/// The first 256 words of its command line; none when they cannot be read or exceed 2 MiB.
std::vector<std::string> read_process_argv(Pid pid);

/// A path that leads to the running program's own file.
const char* own_program_path();

}  // namespace pelko::hook
