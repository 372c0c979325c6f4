#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/state/core.h"

/// Chats as the user browses them: the list, each chat's history, and what can be done with a chat.
///
/// In this folder, a function that takes the `Core` alone reads the agents' files: call it on a
/// worker, and without the core lock.
namespace pelko::chats {

struct HistoryFile {
    AgentKind agent;
    Path path;
};

/// The file in which the chat's agent keeps its history. An id that is not a plain file name has
/// none.
std::optional<HistoryFile> chat_thread_path(Core& core, std::string_view chat_id);

/// Whether the chat may be shown on this computer. On a desktop every one may.
bool chat_view_allowed(Core& core, std::string_view chat_id);

}  // namespace pelko::chats
