#pragma once

#include <string_view>
#include <vector>

#include "core/state/core.h"

namespace pelko::chats {

/// What the word under the composer's cursor can become: after "/" the agent's commands and skills,
/// after "@" the files of the chat's folder.
std::vector<Completion> session_completions(Core& core, std::string_view chat_id,
                                            std::string_view token);

}  // namespace pelko::chats
