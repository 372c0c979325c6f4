/*
 * Reads and writes the host's configuration file and lays its values over the core's
 * configuration. Reading and writing both secure the data folder first and keep hold of it while
 * they touch the file. The loaded record then goes through apply_host_config, which uses the two
 * accessors agent_program and program_entry to match an agent with its field on either side.
 */
#include "remote/host/host_config.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/json/form.h"
#include "core/agents/programs.h"
#include "core/service/data_folder.h"

namespace pelko::host {
namespace {

constexpr std::string_view file_name = "host-config.json";
/// Enough to tell two configurations apart at a glance.
constexpr size_t hash_digits = 16;

}  // namespace

Path host_config_path(const Path& data_home) {
    return data_home / file_name;
}

namespace {

/// While this lives, the data folder is reached as it was checked: the file names the programs that
/// the host runs, and is neither read from nor written into a folder that took its place.
WritesThrough checked_folder(const Path& data_home, Descriptor checked) {
    // The caller must keep the result in a named variable; a temporary would end before the file
    // is reached.
    return WritesThrough(std::make_shared<HeldFolder>(data_home, std::move(checked)));
}

}  // namespace

Result<LoadedHostConfig> read_host_config(const Path& data_home) {
    const auto through = checked_folder(data_home, TRY(service::secure_data_folder(data_home)));
    const Path path = host_config_path(data_home);
    const auto bytes = read_data_bytes(path);
    // Told apart from other read errors, since here the remedy is to run set-up.
    if (!bytes && bytes.error().is_not_found()) {
        return fail("{} is missing: set the host up first with 'pelko --host-cli setup'", path);
    }
    if (!bytes) return fail("could not read {}: {}", path, bytes.error());
    auto config = json::from_text<HostConfig>(*bytes);
    if (!config) return fail("{} is not valid: {}", path, config.error());
    // The hash covers the bytes as read, not the parsed values, so a change of spacing alone gives
    // another hash. Its 16 hex digits hold 64 bits of the digest.
    return LoadedHostConfig{*std::move(config), sha256_hex(*bytes).substr(0, hash_digits),
                            *std::move(bytes)};
}

Result<void> write_host_config(const Path& data_home, const HostConfig& config) {
    // What the host is to run is not left where another user could change it.
    const auto through = checked_folder(data_home, TRY(service::secure_data_folder(data_home)));
    const Path path = host_config_path(data_home);
    if (!write_file_atomic(path, json::to_pretty_text(config) + "\n")) {
        return fail("could not write {}", path);
    }
    return {};
}

void apply_host_config(CoreConfig& config, const HostConfig& host) {
    // Assigned even when unset, unlike the fields below. It must come before the loop, which asks
    // config.serves about each agent.
    config.agents = host.agents;
    if (host.project) config.project = Path(*host.project);
    if (host.watch) config.watch = *host.watch;
    config.agy_cli_only = true;
    if (!host.programs) return;
    for (const AgentKind agent : all_agents) {
        const auto& program = program_entry(*host.programs, agent);
        // An entry that is unset or empty, or whose agent isn't served, leaves the core's program
        // path as it was.
        if (program && !program->empty() && config.serves(agent)) {
            agent_program(config, agent) = Path(*program);
        }
    }
}

std::string_view program_name(AgentKind agent) {
    constexpr std::string_view names[] = {"claude", "codex", "agy"};
    // Indexed by the enum's value, so the names must stay in the order of AgentKind.
    return names[size_t(agent)];
}

std::optional<Path> newest_agent_program(AgentKind agent, std::string_view search_path) {
    return agents::newest_program(agents::program_copies(program_name(agent), search_path),
                                  search_path);
}

std::optional<Path>& agent_program(CoreConfig& config, AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude:
            return config.claude_bin;
        case AgentKind::Codex:
            return config.codex_bin;
        case AgentKind::Antigravity:
            return config.agy_bin;
    }
    // A new AgentKind needs its own case above, as reaching this point is undefined behaviour.
    std::unreachable();
}

const std::optional<Path>& agent_program(const CoreConfig& config, AgentKind agent) {
    // The cast only lets both overloads share one switch: nothing is written, and the reference
    // goes back as const.
    return agent_program(const_cast<CoreConfig&>(config), agent);
}

std::optional<std::string>& program_entry(HostPrograms& programs, AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude:
            return programs.claude;
        case AgentKind::Codex:
            return programs.codex;
        case AgentKind::Antigravity:
            return programs.antigravity;
    }
    std::unreachable();
}

const std::optional<std::string>& program_entry(const HostPrograms& programs, AgentKind agent) {
    return program_entry(const_cast<HostPrograms&>(programs), agent);
}

json::Form json_form(json::Tag<HostPrograms>) {
    // These keys are the file's format; a renamed one would no longer match files already written.
    // Antigravity's key differs from its program name, "agy".
    return json::record("HostPrograms", json::if_set("claude", &HostPrograms::claude),
                        json::if_set("codex", &HostPrograms::codex),
                        json::if_set("antigravity", &HostPrograms::antigravity));
}

json::Form json_form(json::Tag<HostConfig>) {
    return json::record("HostConfig", json::if_set("agents", &HostConfig::agents),
                        json::if_set("project", &HostConfig::project),
                        json::if_set("watch", &HostConfig::watch),
                        json::if_set("programs", &HostConfig::programs));
}

}  // namespace pelko::host
