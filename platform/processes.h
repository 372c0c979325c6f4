#pragma once

#include <cstdint>
#include <string>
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

}  // namespace pelko::platform
