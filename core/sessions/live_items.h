#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/state/core_state.h"

/// The newest items of a chat's thread, which Pelko shows before the agent has written them down.
/// Whoever changes them calls `signal_thread_changed`.
namespace pelko::sessions {

/// With a new id and the present time.
ThreadItem new_thread_item(ThreadRole role, std::string text);

/// The chat's items; an empty list is made for a chat without any.
std::vector<ThreadItem>& live_items(CoreState& state, std::string_view chat_id);

/// Appends a new item. The reference lasts until the chat's items next change.
ThreadItem& add_live_item(CoreState& state, std::string_view chat_id, ThreadRole role,
                          std::string text);

/// Searches from the end, where whatever is still pending stands. Null when there is none.
ThreadItem* find_live_item(std::vector<ThreadItem>& items, std::string_view item_id);

/// Turns a message of the user into a line which says that the agent never got it.
void mark_not_sent(ThreadItem& item);

/// Nothing that the items stand for is under way any more.
void end_live_marks(std::vector<ThreadItem>& items);

/// Does so, and adds the line "Stopped".
void show_stopped(std::vector<ThreadItem>& items);

}  // namespace pelko::sessions
