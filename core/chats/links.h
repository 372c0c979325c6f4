#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/state/core.h"

/// The interface never says what to open. It names a link that the core offered, and the core
/// finds and checks its target.
namespace pelko::chats {

/// The links of a chat's newest page: its agent's application, its folder, and what the agent's
/// last message names. They replace those that the chat offered before.
std::vector<Link> offer_page_links(Core& core, std::string_view chat_id,
                                   std::span<const ThreadItem> items);

/// The name of the application that shows the chat, when it lives in one.
std::optional<std::string> chat_app_name(const CoreState& state, std::string_view chat_id);

/// Opens one of those, if its target is still there.
Result<void> core_open_session_link(Core& core, std::string_view chat_id, std::string_view link_id);

/// Open a link or a chip of a card, and a web address that its body shows as a link. Anything else
/// is silently not opened. They fail, as `core_open_session_link` does, when the desktop says that
/// it cannot open what the link leads to.
Result<void> core_open_link(Core& core, std::string_view card_id, std::string_view link_id);
Result<void> open_card_url(Core& core, std::string_view card_id, const std::string& url);

/// Brings the agent's own desktop application forward, if it is in the applications folder.
/// Reads files.
Result<void> core_open_agent_app(Core& core, AgentKind agent);

}  // namespace pelko::chats
