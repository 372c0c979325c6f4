/*
 * Finds the data folders of the Claude desktop applications and answers questions about their
 * chats from a cache, which is brought up to date before a permission mode is looked up.
 */
#include "core/sessions/claude_desktop.h"

#include "core/sessions/runtime.h"
#include "core/sessions/state.h"

namespace pelko::sessions {

std::vector<Path> desktop_data_folders(const CoreConfig& config, const CoreState& state) {
    std::set<Path> folders = state.sessions->desktop_folders;
    for (const auto& programs : config.claude_code_dirs) folders.insert(programs.parent_path());
    return {folders.begin(), folders.end()};
}

bool refresh_desktop_sessions(Core& core, Duration max_age) {
    // The lock is a temporary that ends with this statement, so it is free again before the cache
    // is asked below.
    const auto folders = desktop_data_folders(core.config, core.lock());
    return core.sessions->desktop_sessions.desktop_sessions_cached(folders, max_age);
}

std::optional<std::string> desktop_permission_mode(Core& core, std::string_view chat_id) {
    refresh_desktop_sessions(core, desktop_sessions_max_age);
    const auto chat = core.sessions->desktop_sessions.best_desktop_session(chat_id);
    return chat ? chat->permission_mode : std::nullopt;
}

}  // namespace pelko::sessions
