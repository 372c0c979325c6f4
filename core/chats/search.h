#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/session.h"

namespace pelko::chats {

/// The words of a query. A chat matches when each occurs in one of its texts, in any letter case.
class SearchTerms {
public:
    explicit SearchTerms(std::string_view query);

    /// A query without words matches everything.
    bool empty() const { return terms_.empty(); }

    /// `lower_text` is one more text, which is in lower case already.
    bool text_matches_terms(std::span<const std::string_view> texts,
                            std::string_view lower_text = {}) const;

    /// One line around the first word of the query that the text holds.
    std::optional<std::string> snippet(std::string_view text) const;

private:
    std::vector<std::string> terms_;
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

/// The `limit` chats that follow the cursor in the order of the list: those that need the user,
/// those at work, the rest, and last those that an agent started; the newest first within each. A
/// cursor may also be a time, and one that cannot be read gives the first page.
ChatListPage cut_chat_list_page(std::vector<SessionSummary> chats, std::uint64_t limit,
                                std::optional<std::string_view> before);

/// The SHA-256 of the chats' ids and projects, whatever their order.
std::string membership_digest(std::span<const SessionSummary> chats);

}  // namespace pelko::chats
