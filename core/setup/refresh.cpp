/*
 * Brings what Pelko wrote earlier up to date: the agents' hooks and the login item. Each refresh
 * first looks for a sign that the thing was set up at all, then whether it already matches, and
 * writes only when it is there but differs. Agents are rewritten by the same functions that
 * connect them, and the names of those rewritten are kept in the set-up state.
 */
#include "core/setup/refresh.h"

#include "base/files.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/agent_files/hooks/settings_file.h"
#include "core/setup/connect.h"
#include "core/setup/state.h"
#include "platform/login_item.h"
#include "platform/running_program.h"

namespace pelko::setup {
namespace {

Path backups_folder(const CoreConfig& config) {
    return config.data_home / "backups";
}

bool refresh_claude(const CoreConfig& config) {
    const auto settings = hook_files::read_json_object_file(config.claude_settings);
    if (!settings) return false;
    // Stripping a copy shows whether any entries are ours: if it still equals the original, there
    // were none.
    json::Object stripped = settings->object;
    hook_files::strip_hook_entries(stripped);
    // Without our entries the user has not connected Claude Code.
    if (stripped == settings->object) return false;

    const auto program = hook_program(config);
    if (hook_files::agent_hooks_present(config.claude_settings, program)) return false;
    // A failed write gives false, so the agent is not named among the refreshed ones.
    return hook_files::connect_claude_hooks(config.claude_settings, program, backups_folder(config))
        .has_value();
}

bool refresh_codex(const CoreConfig& config) {
    // A file that is missing or cannot be read counts as empty, and so as not connected.
    const auto hooks = files::read(config.codex_home / "hooks.json").value_or("");
    // Looks for the program's name alone, whatever folder stands before it, so entries with an
    // outdated path are found too.
    if (!hooks.contains(hook_files::hook_program_name)) return false;
    const auto program = hook_program(config);
    if (codex_files::codex_hooks_current(config.codex_home, program)) return false;
    return codex_files::install_codex_hooks(config.codex_home, program, backups_folder(config))
        .has_value();
}

/// The sidecar that the editor runs, as its file is written now.
std::optional<std::string> expected_sidecar(const antigravity_files::PluginOptions& options) {
    for (auto& [name, text] : antigravity_files::install_antigravity_plugin(options)) {
        if (name == antigravity_files::sidecar_file) return std::move(text);
    }
    return std::nullopt;
}

bool refresh_antigravity(const CoreConfig& config) {
    if (config.agy_cli_only ||
        !antigravity_files::antigravity_bridge_installed(config.gemini_home, config.data_home)) {
        return false;
    }
    const auto options = antigravity_files::plugin_options(hook_program(config));
    const auto expected = expected_sidecar(options);
    const auto installed =
        files::read(antigravity_files::antigravity_plugin_folder(config.gemini_home) /
                    antigravity_files::sidecar_file);
    if (expected && installed) {
        // The stamp that makes the editor restart its sidecar is no reason to rewrite it.
        const auto wanted = antigravity_files::bridge_restart_env(*expected);
        // The first test is needed because two empty results would compare equal and pass for an
        // up-to-date sidecar.
        if (wanted && wanted == antigravity_files::bridge_restart_env(*installed)) return false;
    }
    // Also reached when the installed sidecar cannot be read, which has the plugin written anew.
    return antigravity_files::connect_antigravity(config.gemini_home, config.data_home, options)
        .has_value();
}

}  // namespace

void refresh_agent_hooks(Core& core) {
    const CoreConfig& config = core.config;
    // Entries for such a place would lead nowhere; the old ones may still lead to a copy.
    if (!hook_files::check_hook_program(hook_program(config))) return;
    std::vector<std::string> refreshed;
    const std::pair<AgentKind, bool (*)(const CoreConfig&)> refreshes[] = {
        {AgentKind::Claude, refresh_claude},
        {AgentKind::Codex, refresh_codex},
        {AgentKind::Antigravity, refresh_antigravity},
    };
    for (const auto& [agent, refresh] : refreshes) {
        if (run_blocking([&] { return refresh(config); }))
            refreshed.emplace_back(agent_name(agent));
    }

    // Has to be read before the next line moves the list away.
    const bool any = !refreshed.empty();
    // Assigned even when empty, so the names from an earlier run do not linger.
    core.lock()->setup->hooks_updated = std::move(refreshed);
    if (any) signal_machine_info_changed(core);
}

void refresh_login_item(const CoreConfig& config) {
    run_blocking([&] {
        const auto program = platform::running_program();
        // Leaves only the lambda, with the login item untouched.
        if (!program) return;
        const auto text = files::read(platform::login_item_file(config.login_dir));
        // Without the item, launch at login is off.
        if (!text || *text == platform::login_item_text(*program)) return;
        (void)platform::set_login_item(config.login_dir, *program, true);
    });
}

}  // namespace pelko::setup
