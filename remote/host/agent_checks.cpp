/*
 * Builds the lines that tell a user whether the agents, their hooks and the host's folders are in
 * order. agent_binary_status picks the served agents, and the functions that report on agents walk
 * that list, so their lines come in the same order. A hook line rests on several checks in turn,
 * from the hook program on disk to the entry in the agent's settings, and the first that fails
 * decides it. Problems end up as words in a line; only hooks_json_has_command returns an error.
 */
#include "remote/host/agent_checks.h"

#include <unistd.h>

#include "base/files.h"
#include "base/json/value.h"
#include "base/text.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/setup/connect.h"
#include "remote/host/host_config.h"

namespace pelko::host {
namespace {

constexpr std::string_view incomplete = "incomplete. Check the agent's settings and restart Pelko.";
constexpr std::string_view overrides = " (overrides the host PATH)";

std::string_view label_of(AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude:
            return "Claude Code";
        case AgentKind::Codex:
            return "Codex";
        case AgentKind::Antigravity:
            return "Antigravity";
    }
    std::unreachable();
}

// Only Codex has a file of its own here; the other kinds share the Claude settings.
Path hooks_file(const CoreConfig& config, AgentKind agent) {
    return agent == AgentKind::Codex ? config.codex_home / "hooks.json" : config.claude_settings;
}

// Searches depth first through arrays and objects, so it does not matter how deep a hook entry is
// nested. The text must match exactly: a command with one more argument is not found.
bool holds_command(const json::Value& value, std::string_view command) {
    if (value["command"].as_string() == command) return true;
    for (const auto& element : value.elements()) {
        if (holds_command(element, command)) return true;
    }
    for (const auto& member : value.members()) {
        if (holds_command(member.value, command)) return true;
    }
    return false;
}

bool is_executable_file(const Path& path) {
    const auto status = files::status(path);
    // One execute bit is enough, whoever it belongs to: 0644 has none and fails, 0744 passes. That
    // does not prove that this user may run the file.
    return status && status->kind == files::Kind::File && (status->permissions & 0111) != 0;
}

std::string_view hook_status(const CoreConfig& config, AgentKind agent) {
    if (!is_executable_file(config.hook_bin)) return incomplete;
    const auto program = setup::hook_program(config);
    // An entry that an older Pelko wrote for such a path leads nowhere.
    if (!hook_files::check_hook_program(program)) return incomplete;
    const AgentKind argument = agent == AgentKind::Codex ? AgentKind::Codex : AgentKind::Claude;
    const auto command = hook_files::hook_shell_command(program, argument);
    // The result may be true, false or an error, and comparing it with true sends both of the
    // others to the same answer, so an unreadable settings file counts as incomplete.
    if (hooks_json_has_command(config, agent, command) != true) return incomplete;
    switch (agent) {
        case AgentKind::Claude:
            return hook_files::agent_hooks_present(config.claude_settings, program) ? "connected"
                                                                                    : incomplete;
        case AgentKind::Codex:
            return codex_files::codex_hooks_connected(config.codex_home) ? "connected" : incomplete;
        case AgentKind::Antigravity:
            return incomplete;
    }
    std::unreachable();
}

/// The first regular file of that name along the PATH; an empty entry is the current folder.
std::optional<Path> first_on_path(std::string_view name, std::string_view search_path) {
    for (const auto folder : text::split(search_path, ":")) {
        const Path candidate = (folder.empty() ? Path(".") : Path(folder)) / name;
        const auto status = files::status(candidate);
        if (status && status->kind == files::Kind::File) return candidate;
    }
    return std::nullopt;
}

// A configured program is reported even when it cannot be run; the PATH is not tried in its place.
std::string agent_program_line(const CoreConfig& config, AgentKind agent,
                               std::string_view search_path) {
    const auto& configured = agent_program(config, agent);
    // The host runs the program that its configuration names; set-up names the newest copy.
    const auto program = configured ? configured : newest_agent_program(agent, search_path);
    if (!program) return fmt::format("{}  not found on the PATH", label_of(agent));
    if (!is_executable_file(*program)) {
        return fmt::format("{}  {} cannot be run", label_of(agent), *program);
    }
    return fmt::format("{}  {}", label_of(agent), *program);
}

bool can_write_folder(const Path& folder) {
    // New files need both rights on a folder: write to change its entries and search to reach
    // them.
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::vector<AgentKind> agent_binary_status(const CoreConfig& config) {
    std::vector<AgentKind> agents;
    for (const AgentKind agent : all_agents) {
        if (config.serves(agent)) agents.push_back(agent);
    }
    return agents;
}

Result<bool> hooks_json_has_command(const CoreConfig& config, AgentKind agent,
                                    std::string_view command) {
    const Path path = hooks_file(config, agent);
    const auto bytes = TRY(files::read(path));
    const auto document = json::parse(bytes);
    if (!document) return fail("{} is not valid JSON: {}", path, document.error());
    // Only the part under the hooks key is searched, so the same command elsewhere in the settings
    // does not count.
    return holds_command((*document)["hooks"], command);
}

std::vector<std::string> agent_hook_lines(const CoreConfig& config) {
    std::vector<std::string> lines;
    for (const AgentKind agent : agent_binary_status(config)) {
        lines.push_back(fmt::format("{} hooks  {}", label_of(agent), hook_status(config, agent)));
    }
    return lines;
}

std::vector<std::string> program_override_lines(const CoreConfig& config,
                                                std::string_view search_path) {
    std::vector<std::string> lines;
    for (const AgentKind agent : agent_binary_status(config)) {
        const auto& configured = agent_program(config, agent);
        if (!configured) continue;
        const auto found = first_on_path(program_name(agent), search_path);
        // The comparison is on the text of the paths: /usr/bin/../bin/codex equals /usr/bin/codex,
        // but a link and its target differ and are reported as an override. A command found
        // nowhere on the PATH is marked as well.
        const bool same = found && found->lexically_normal() == configured->lexically_normal();
        lines.push_back(
            fmt::format("{}  {}{}", program_name(agent), *configured, same ? "" : overrides));
    }
    return lines;
}

std::vector<std::string> readiness_check(const CoreConfig& config, std::string_view search_path,
                                         std::string_view relay_url) {
    std::vector<std::string> lines;
    // A line appears whether or not its check passes, and trouble is told in its wording, so a
    // caller cannot learn the outcome from the number of lines.
    lines.push_back(fmt::format("Data folder  {}{}", config.data_home,
                                can_write_folder(config.data_home) ? "" : " cannot be written"));
    lines.push_back(relay_url.empty()
                        ? std::string("Relay  none is set, so phones cannot reach this host")
                        : fmt::format("Relay  {}", relay_url));
    lines.push_back(fmt::format("Hook program  {}{}", config.hook_bin,
                                is_executable_file(config.hook_bin) ? "" : " is missing"));
    for (const AgentKind agent : agent_binary_status(config)) {
        lines.push_back(agent_program_line(config, agent, search_path));
    }
    if (config.project) {
        lines.push_back(fmt::format("Project folder  {}{}", *config.project,
                                    files::is_folder(*config.project) ? "" : " is missing"));
    }
    return lines;
}

}  // namespace pelko::host
