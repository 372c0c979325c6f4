/*
 * Builds the plug-in's JSON files as text in memory; writing them to disk is left to the caller.
 * The options decide what goes in: the program's path and data folder shape the sidecar's command
 * and environment, the stamp adds one variable, and the hooks flag adds a third file. The stamp is
 * put in when a sidecar is built and taken out again when two sidecar texts are to be compared, so
 * both ends have to agree on its name and on when an environment object exists.
 */
#include "core/agent_files/antigravity/plugin_files.h"

#include "base/environment.h"

namespace pelko::antigravity_files {
namespace {

constexpr std::string_view restart_variable = "PELKO_BRIDGE_RESTART";
constexpr int hook_timeout_seconds = 5;

json::Object description() {
    return {{"name", "pelko"},
            {"displayName", "Pelko"},
            {"description",
             "Lets the Pelko inbox app show your Antigravity conversations as cards and answer "
             "them. Installed by Pelko's Connect; remove it with Disconnect."}};
}

// The shell replaces itself through `exec` on either branch, so the process that the editor
// started becomes the program itself, or the `sleep` when the program is not executable. The path
// is quoted because it lands inside shell text.
json::Object sidecar(const PluginOptions& options) {
    // Without the pause, the editor would restart a sidecar whose program is gone over and over.
    const auto script = fmt::format("[ -x {0} ] || exec sleep 3600; exec {0} antigravity bridge",
                                    hook_files::shell_quote_arg(options.program.path.native()));
    json::Object sidecar{
        {"command", "/bin/sh"},
        {"args", json::Array{"-c", script}},
        {"restart_policy", "always"},
        {"display_name", "Pelko"},
        {"description",
         "Carries your answers from the Pelko app into Antigravity: replies, stops and permission "
         "answers. Removed by Disconnect in Pelko."}};
    // The `env` object comes into being only when one of the two variables is set. A sidecar with
    // neither has no `env` key at all, and `bridge_restart_env` counts on that.
    if (const auto& folder = options.program.data_folder) {
        sidecar.ensure_object("env").set("PELKO_HOME", folder->native());
    }
    if (options.restart_stamp) {
        sidecar.ensure_object("env").set(restart_variable, *options.restart_stamp);
    }
    return sidecar;
}

json::Object hooks(const hook_files::HookProgram& program) {
    const json::Array entries{
        json::Object{{"type", "command"},
                     {"command", hook_files::hook_shell_command(program, AgentKind::Antigravity)},
                     {"timeout", hook_timeout_seconds}}};
    return {{"pelko", json::Object{{"SessionStart", entries}, {"Stop", entries}}}};
}

PluginFile json_file(std::string_view name, json::Object content) {
    return {name, json::to_pretty_text(std::move(content)) + "\n"};
}

}  // namespace

// Any value other than "1" leaves the hooks off. The restart stamp stays unset, so a caller that
// wants a restart has to fill it in afterwards.
PluginOptions plugin_options(hook_files::HookProgram program) {
    return {.program = std::move(program),
            .with_hooks = environment_variable("PELKO_ANTIGRAVITY_HOOKS") == "1"};
}

std::vector<PluginFile> install_antigravity_plugin(const PluginOptions& options) {
    std::vector files{json_file("plugin.json", description()),
                      json_file(sidecar_file, sidecar(options))};
    if (options.with_hooks) files.push_back(json_file("hooks.json", hooks(options.program)));
    return files;
}

std::optional<json::Value> bridge_restart_env(std::string_view sidecar_text) {
    auto sidecar = json::parse(sidecar_text);
    if (!sidecar) return std::nullopt;
    // An `env` that is missing or no object is left as it is. One that held nothing but the stamp
    // goes entirely: {"env": {"PELKO_BRIDGE_RESTART": "7"}} becomes {}, which equals a sidecar
    // built without a stamp. Were the empty object kept, the two would seem to differ.
    if (auto* environment = sidecar->find("env"); environment && environment->is_object()) {
        environment->erase(restart_variable);
        if (environment->members().empty()) sidecar->erase("env");
    }
    return *std::move(sidecar);
}

}  // namespace pelko::antigravity_files
