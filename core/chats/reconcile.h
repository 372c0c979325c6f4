#pragma once

#include <string_view>

#include "core/state/core.h"

namespace pelko::chats {

/// Makes the record of a chat that has none, from its agent's files or else from what Pelko kept of
/// starting it. True when the chat has a record afterwards. The caller publishes the change.
bool reconcile_session_record(Core& core, std::string_view chat_id);

/// Does so for every pinned chat.
void restore_pinned_records(Core& core);

}  // namespace pelko::chats
