#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/process.h"

/// Running the agents' own programs.
namespace pelko::agents {

/// The command for one of Pelko's own runs of an agent, marked so that its hooks stay silent. It
/// gets exactly `fixed_environment` when there is one, and otherwise ours with this PATH.
Command agent_command(const Path& program, std::string_view search_path,
                      const std::optional<Environment>& fixed_environment = std::nullopt);

/// Writes each line to a child's input, in order, each once `before_writing` has returned. When the
/// channel has closed and run dry, or the child no longer reads, it closes both and returns.
void agent_stdin_writer(Stream& input, const Channel<std::string>& lines,
                        const std::function<void()>& before_writing);

/// What the program prints for `--version`. The error of one that outlasts the limit has the code
/// ETIMEDOUT. Waits.
Result<std::string> version_output(const Path& program, std::string_view search_path,
                                   Duration limit);

/// Orders copies of one program by what they answer to `--version`: the newest first, those that
/// do not tell within two seconds last. A single copy is not asked. Waits.
void probe_agent_version(std::vector<Path>& programs, std::string_view search_path);

/// Every executable copy of the program `name` in the absolute folders of `search_path`, then those
/// of `elsewhere` that are executable, each once and in that order. Reads the disk.
std::vector<Path> program_copies(std::string_view name, std::string_view search_path,
                                 std::span<const Path> elsewhere = {});

/// The newest of the copies of one program, as `probe_agent_version` tells; nothing when there is
/// none. Waits.
std::optional<Path> newest_program(std::vector<Path> copies, std::string_view search_path);

}  // namespace pelko::agents
