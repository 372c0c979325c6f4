#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::platform {

struct ProcessRow {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    /// The full path of the program; its short name when the system does not reveal the path.
    std::string executable;
};

/// Every running process, by ascending id; empty when the system does not tell. Reads files.
std::vector<ProcessRow> process_table();

/// The words of a process's command line, the program first; empty once the process has gone.
std::vector<std::string> process_arguments(std::uint32_t pid);

/// The value of a variable in the environment that a process of this user started with; none when
/// it has no such variable, has gone, or is not ours to read.
std::optional<std::string> process_environment_value(std::uint32_t pid, std::string_view name);

}  // namespace pelko::platform
