#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/agent_files/hooks/hook_command.h"

/// The plug-in through which Pelko reaches the editor. It declares a sidecar, the hook program in
/// bridge mode, which the editor keeps running.
namespace pelko::antigravity_files {

inline constexpr std::string_view sidecar_file = "sidecars/bridge/sidecar.json";

struct PluginOptions {
    hook_files::HookProgram program;
    /// Also run the hook program when a session starts and when a turn ends.
    bool with_hooks = false;
    /// Goes into the sidecar's environment. The editor restarts a sidecar whose declaration
    /// changed.
    std::optional<std::string> restart_stamp;
};

/// With hooks exactly when `PELKO_ANTIGRAVITY_HOOKS` is "1".
PluginOptions plugin_options(hook_files::HookProgram program);

struct PluginFile {
    Path name;  ///< Inside the plug-in's folder.
    std::string text;
};

/// The plug-in's files. Nothing is written.
std::vector<PluginFile> install_antigravity_plugin(const PluginOptions& options);

/// A sidecar file's JSON without the restart stamp, for telling whether two differ otherwise.
std::optional<json::Value> bridge_restart_env(std::string_view sidecar_text);

}  // namespace pelko::antigravity_files
