#pragma once

#include <optional>
#include <string_view>

#include "core/chats/page_budget.h"
#include "core/chats/thread_versions.h"
#include "core/state/core.h"

/// A chat's history, a page at a time. A chat that is unknown, forbidden or unreadable has the
/// empty page. Cursors are opaque, and a limit of 0 counts as 1.
namespace pelko::chats {

inline constexpr std::uint64_t default_page_items = 80;

/// A page with its links. The newest page answers a viewer who holds `known_version` of it with
/// what has changed since.
ThreadPage core_get_thread(Core& core, const ThreadView& view,
                           std::optional<std::string_view> before,
                           std::optional<std::string_view> known_version);

/// A page. The newest one has the chat's links, which can be opened from then on.
ThreadPage chat_thread_page(Core& core, std::string_view chat_id,
                            std::optional<std::string_view> before, size_t limit);

/// A page without links, from the items in memory as far as they reach and then from the file.
ThreadPage allowed_thread_window(Core& core, std::string_view chat_id,
                                 std::optional<std::string_view> before, size_t limit);

/// The last few items, small enough for one message to a phone, and a cut text ends with the
/// marker (core/chats/page_budget.h).
ThreadPage thread_preview_page(Core& core, std::string_view chat_id,
                               std::string_view marker = continuation_marker);

/// A page of the agent's own file.
ThreadPage chat_thread_items(Core& core, std::string_view chat_id,
                             std::optional<std::string_view> before, size_t limit);

/// Brings the newest items into memory, so that Pelko can add its own to them. False when they were
/// there already.
bool chat_thread_refresh(Core& core, std::string_view chat_id);

}  // namespace pelko::chats
