#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/core.h"

namespace pelko::chats {

inline constexpr std::uint64_t default_search_limit = 200;

struct ChatListRequest {
    std::string query;
    std::optional<AgentKind> agent;
    /// Which archived chats to list. Without it, those that are not archived.
    std::optional<ArchiveScope> archive;
    /// Waits for Claude Code's chats to be read even the first time.
    bool fresh_catalog = false;
};

struct ChatListResult {
    std::vector<SessionSummary> sessions;  ///< In no order.
    std::vector<std::string> excluded;     ///< Live sessions that are internal or archived.
};

struct ChatListPage {
    /// Changes when a chat of the whole list comes, goes or moves to another project.
    std::string membership;
    std::vector<std::string> excluded;  ///< Live sessions that the list leaves out.
    std::vector<SessionSummary> sessions;
    std::optional<std::string> before;  ///< The cursor for the next page.
    bool has_more = false;
    bool loading = false;  ///< Claude Code's chats are still being read.
};

/// Every matching chat once, be it live, in an agent's own store or in Pelko's archive. A source
/// that cannot be read adds nothing.
ChatListResult build_chat_list(Core& core, const ChatListRequest& request);

/// One page of that list in its order, with the digest of all of it.
ChatListPage chat_list_page(Core& core, const ChatListRequest& request, std::uint64_t limit,
                            std::optional<std::string_view> before);

std::vector<SessionSummary> core_search_sessions(Core& core, std::string query,
                                                 std::uint64_t limit);

/// Whether Claude Code's chats are still being read for the first time. Does not block.
bool sessions_loading(Core& core);

/// Brings the summaries of Claude Code's transcripts up to date, where its chats are followed.
void refresh_catalog(Core& core);

}  // namespace pelko::chats
