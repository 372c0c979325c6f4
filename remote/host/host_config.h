#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "base/result.h"
#include "core/state/config.h"

namespace pelko::host {

/// Where the programs of the agents are, when not where the PATH leads.
struct HostPrograms {
    std::optional<std::string> claude;
    std::optional<std::string> codex;
    std::optional<std::string> antigravity;
    bool operator==(const HostPrograms&) const = default;
};

/// `host-config.json`, which set-up writes and `serve` reads. Whatever is left out keeps the core's
/// own default.
struct HostConfig {
    /// The agents that the host serves; all of them when unset.
    std::optional<std::vector<AgentKind>> agents;
    /// The folder in which new chats begin.
    std::optional<std::string> project;
    /// Whether chats that the host did not start are followed too.
    std::optional<bool> watch;
    std::optional<HostPrograms> programs;
    bool operator==(const HostConfig&) const = default;
};

/// The file as it was read, and what tells it apart from another.
struct LoadedHostConfig {
    HostConfig config;
    std::string hash;
    std::string bytes;
};

Path host_config_path(const Path& data_home);

/// A missing file fails too: the host has not been set up.
Result<LoadedHostConfig> read_host_config(const Path& data_home);
Result<void> write_host_config(const Path& data_home, const HostConfig& config);

/// Makes the core serve what the file says: its agents, from their programs, in its folder. The
/// host reaches Antigravity through its command-line tool alone.
void apply_host_config(CoreConfig& config, const HostConfig& host);

/// The agent's program by the name that a PATH leads to: "claude", "codex" or "agy".
std::string_view program_name(AgentKind agent);
/// The newest of the executable copies of the agent's program along `search_path`: the one that
/// set-up gives the host when the configuration names none. Nothing when there is none. Waits.
std::optional<Path> newest_agent_program(AgentKind agent, std::string_view search_path);
/// Where the configuration names the agent's program.
std::optional<Path>& agent_program(CoreConfig& config, AgentKind agent);
const std::optional<Path>& agent_program(const CoreConfig& config, AgentKind agent);
std::optional<std::string>& program_entry(HostPrograms& programs, AgentKind agent);
const std::optional<std::string>& program_entry(const HostPrograms& programs, AgentKind agent);

json::Form json_form(json::Tag<HostPrograms>);
json::Form json_form(json::Tag<HostConfig>);

}  // namespace pelko::host
