#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/json/value.h"
#include "core/agents/codex/live_chat.h"
#include "core/sessions/open_requests.h"

/// Codex's requests for an approval or an answer, and the cards that they wait on.
namespace pelko::codex {

/// The card of a request, with only those buttons whose promise Codex can keep on that route.
/// Call it without the lock.
std::optional<Card> codex_request_card(const sessions::ToolRequest& request,
                                       sessions::RouteKind route);

/// Puts a request of a chat's app-server before the user, or refuses it. Takes the lock.
void handle_server_request(Core& core, const std::string& chat_id, const json::Value& request);

/// Keeps the changes that an item wants to make, and shows them on the card that asks about them.
void show_file_changes(const LiveChat& chat, const std::string& item_id,
                       std::optional<std::vector<FileEdit>> edits);

/// Removes the cards of requests that the app-server no longer waits on: of all, or of one.
void drop_request_cards(const LiveChat& chat,
                        const std::optional<json::Value>& request_id = std::nullopt);

/// Does so for all, as the app-server has ended.
void drop_ended_request_cards(const LiveChat& chat);

}  // namespace pelko::codex
