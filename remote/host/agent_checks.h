#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/state/config.h"

/// What the host tells about its agents. Nothing here changes a file; everything reads the disk.
namespace pelko::host {

/// The agents that the host reports on, in the order of its lines.
std::vector<AgentKind> agent_binary_status(const CoreConfig& config);

/// Whether the hook entries of the agent's own file hold one whose command is exactly `command`.
/// An unreadable or invalid file is an error.
Result<bool> hooks_json_has_command(const CoreConfig& config, AgentKind agent,
                                    std::string_view command);

/// "Claude Code hooks  connected", or the words that send the user to the agent's settings.
std::vector<std::string> agent_hook_lines(const CoreConfig& config);

/// For each program that the host configuration names: the command's name and the path, followed
/// by " (overrides the host PATH)" unless the PATH leads to that file first.
std::vector<std::string> program_override_lines(const CoreConfig& config,
                                                std::string_view search_path);

/// Whether the host can do its work: a line for the data folder, the relay, the hook program and
/// the program of each agent: the one that the configuration names, or else the newest copy along
/// the PATH, as set-up would choose. Waits.
std::vector<std::string> readiness_check(const CoreConfig& config, std::string_view search_path,
                                         std::string_view relay_url);

}  // namespace pelko::host
