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

struct ChatListCut {
    std::vector<size_t> rows;           ///< The places of the page's chats among those given.
    std::optional<std::string> before;  ///< The cursor for the next page.
    bool has_more = false;
};

/// What the order of the chat list looks at in a chat.
struct ChatPlace {
    std::string_view id;
    std::string_view last_active;
    SessionState state = SessionState::Idle;
    bool started_by_agent = false;
};

ChatPlace place_of(const SessionSummary& chat);

/// The `limit` chats that follow the cursor in the order of the list: those that need the user,
/// those at work, the rest, and last those that an agent started; the newest first within each. A
/// cursor may also be a time, and one that cannot be read gives the first page.
ChatListCut cut_chat_list(std::span<const ChatPlace> chats, std::uint64_t limit,
                          std::optional<std::string_view> before);
ChatListCut cut_chat_list(const std::vector<const SessionSummary*>& chats, std::uint64_t limit,
                          std::optional<std::string_view> before);

/// The SHA-256 of the chats' ids and projects, whatever their order.
std::string membership_digest(std::vector<const SessionSummary*> chats);

}  // namespace pelko::chats
