/*
 * Turns each agent's connection on or off by handing paths from the core's configuration to the
 * code that edits that agent's files. The public functions walk all_agents and pick out those
 * asked for, which fixes the order and drops repetitions. The file work runs inside run_blocking;
 * the lock is taken only afterwards, to note the editor's plugin and to publish the change.
 * Connecting collects the failures, while disconnecting returns the first.
 */
#include "core/setup/connect.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/codex/account.h"

namespace pelko::setup {
namespace {

Path backups_folder(const CoreConfig& config) {
    return config.data_home / "backups";
}

/// These two give whether they changed anything.
Result<bool> connect(const CoreConfig& config, AgentKind agent) {
    const auto program = hook_program(config);
    // Comes before any agent's files are touched: a hook program that fails the check leaves them
    // as they were, and its error becomes the agent's outcome.
    TRY(hook_files::check_hook_program(program));
    switch (agent) {
        case AgentKind::Claude:
            return hook_files::connect_claude_hooks(config.claude_settings, program,
                                                    backups_folder(config));
        case AgentKind::Codex:
            return codex_files::install_codex_hooks(config.codex_home, program,
                                                    backups_folder(config));
        case AgentKind::Antigravity:
            return antigravity_files::connect_antigravity(
                config.gemini_home, config.data_home, antigravity_files::plugin_options(program));
    }
    // Reached only by an AgentKind without a case above, and then the behaviour is undefined, so a
    // new kind needs its case both here and in disconnect.
    std::unreachable();
}

Result<bool> disconnect(const CoreConfig& config, AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude:
            return hook_files::disconnect_claude_hooks(config.claude_settings,
                                                       backups_folder(config));
        case AgentKind::Codex:
            return codex_files::disconnect_codex_hooks(config.codex_home, backups_folder(config));
        case AgentKind::Antigravity:
            return antigravity_files::remove_antigravity_plugin(config.data_home);
    }
    std::unreachable();
}

/// Whether the editor's absence means that it is away or that it is to be connected.
void note_plugin(Core& core, AgentKind agent, bool is_installed) {
    if (agent == AgentKind::Antigravity)
        core.lock()->antigravity->editor.plugin_installed = is_installed;
}

void announce_connections(Core& core) {
    signal_machine_info_changed(core);
    auto state = core.lock();
    publish_core_change(core, state);
}

}  // namespace

hook_files::HookProgram hook_program(const CoreConfig& config) {
    // Detection and the refresh of hooks ask for this same value, so they compare installed
    // entries with what connecting would write.
    return {.path = config.hook_bin, .data_folder = hook_files::custom_data_dir(config.data_home)};
}

std::vector<Connection> connect_selected_agents(Core& core, std::span<const AgentKind> agents) {
    std::vector<Connection> connections;
    bool any_connected = false;
    // A list of Codex, Claude, Codex gives Claude and then Codex, once each.
    for (const auto agent : all_agents) {
        if (!contains(agents, agent)) continue;
        const auto connected = run_blocking([&] { return connect(core.config, agent); });
        if (connected) note_plugin(core, agent, true);
        connections.push_back(
            {agent, connected ? Result<void>() : std::unexpected(connected.error())});
        // Asks whether there is a value, not what it is: an agent whose files needed no change
        // counts as connected too.
        any_connected |= connected.has_value();
    }
    if (any_connected) announce_connections(core);
    return connections;
}

Result<void> connect_agents(Core& core, std::span<const AgentKind> agents) {
    std::vector<std::string> errors;
    for (const auto& [agent, outcome] : connect_selected_agents(core, agents)) {
        if (!outcome) {
            errors.push_back(outcome.error().message);
        } else if (agent == AgentKind::Codex) {
            // Asks for the models at once, whatever the age of the known list.
            // connect_selected_agents on its own does not do this.
            run_blocking([&] { codex::refresh_codex_models_if_stale(core, agents::Refresh::Now); });
        }
    }
    // Two failures give one error of two lines; the agents that succeeded stay connected all the
    // same.
    if (!errors.empty()) return fail(text::join(errors, "\n"));
    return {};
}

Result<void> disconnect_agents(Core& core, std::span<const AgentKind> agents) {
    for (const auto agent : all_agents) {
        if (!contains(agents, agent)) continue;
        TRY(run_blocking([&] { return disconnect(core.config, agent); }));
        note_plugin(core, agent, false);
    }
    // Unlike connecting, this announces even when disconnect reported that nothing had changed.
    announce_connections(core);
    return {};
}

}  // namespace pelko::setup
