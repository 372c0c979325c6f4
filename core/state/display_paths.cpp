/*
 * Words paths for the user, with the home folder shortened, and names the settings that belong to
 * each agent.
 */
#include "core/state/display_paths.h"

#include "base/text.h"

namespace pelko::inline state {

std::string tilde_path(const Path& path, const std::optional<std::string>& home) {
    // An unset or empty home shortens nothing, and the full path is shown.
    const auto rest = home && !home->empty() ? paths::strip_folder(path, *home) : std::nullopt;
    if (!rest) return text::lossy_utf8(path.native());
    // With home "/home/u", "/home/u" itself gives "~" and "/home/u/a" gives "~/a".
    return rest->empty() ? "~" : "~/" + text::lossy_utf8(rest->native());
}

std::string hook_settings_location(const CoreConfig& config, AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude:
            return tilde_path(config.claude_settings);
        case AgentKind::Codex:
            return tilde_path(config.codex_home / "hooks.json") + " and config.toml";
        case AgentKind::Antigravity:
            return tilde_path(config.gemini_home / "config/plugins/pelko");
    }
    // A new agent kind needs its own case above, since reaching this is undefined behaviour.
    std::unreachable();
}

}  // namespace pelko::inline state
