#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/store/store.h"

/// Session records, and the copies of a chat's details that its cards carry.
namespace pelko::inline store {

/// Whether the chat has a card whose answer its agent waits for.
bool has_blocking_request(const Store& store, std::string_view chat_id);

/// Changes the state of a chat that has a record, and does nothing for one that has none; an active
/// chat also leaves the archive. While a blocking request of the chat is open, no state but
/// `NeedsYou` is taken.
void set_session_state(Store& store, std::string_view chat_id, SessionState state, Timestamp now);

/// The agent that started the chat, if one did. The list of helpers holds over the record.
std::optional<AgentKind> session_started_by(const Store& store, std::string_view chat_id);

/// Copies the agent, project, title and starter of the card's chat into the card.
void refresh_card_session_state(const Store& store, Card& card);
/// Whether `view` is what `refresh_card_session_state` makes of `card` in the members that it
/// writes (the card itself when it has nothing to write).
bool card_view_is_fresh(const Store& store, const Card& card, const Card& view);

/// What `refresh_card_session_state` writes into a card of the chat: equal for two states of the
/// store in which it writes the same into every card of that chat.
struct ChatMembers {
    std::optional<AgentKind> started_by;
    std::optional<AgentKind> agent;
    std::optional<std::string> project;
    std::optional<std::string> session_title;
    std::uint8_t written = 0;  ///< Which of them it writes, a bit each in that order.
    bool operator==(const ChatMembers&) const = default;
};
ChatMembers chat_members(const Store& store, std::string_view chat_id);

/// Does so for every card of the chat, the held one included.
void apply_session_record(Store& store, std::string_view chat_id);

}  // namespace pelko::inline store
