#pragma once

#include <string_view>

#include "base/paths.h"

namespace pelko::agent_files {

/// Agents name a chat's files after its id, which may come from a command or a phone. Only an id
/// that is one file name on any system is let near a path.
inline bool is_valid_chat_id(std::string_view id) {
    return paths::is_plain_name(id) && !id.contains('\\');
}

}  // namespace pelko::agent_files
