#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/core.h"

namespace pelko::sessions {

/// The data folders of the Claude desktop applications: the usual ones, and those that running
/// sessions gave away. Sorted, and each once.
std::vector<Path> desktop_data_folders(const CoreConfig& config, const CoreState& state);

/// Reads the desktop chats again unless that was done less than `max_age` ago, and says whether it
/// did. Call it without the lock.
bool refresh_desktop_sessions(Core& core, Duration max_age);

/// What a user action may rely on without reading again.
inline constexpr Duration desktop_sessions_max_age = 5s;

/// The permission mode that the session has in the desktop application, as that spells it. Call it
/// without the lock.
std::optional<std::string> desktop_permission_mode(Core& core, std::string_view chat_id);

}  // namespace pelko::sessions
