#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/projects/git_identity.h"
#include "core/records/card_parts.h"
#include "core/records/thread.h"
#include "core/state/core.h"

namespace pelko::chats {

/// What a phone asks to open: a link, and where it saw it.
struct PreviewLinkRequest {
    std::string link;
    std::optional<std::string> card_id;
    std::optional<std::string> chat_id;
    std::optional<std::string> item_id;
    std::optional<std::string> page_end_id;
};

/// The development server that a phone may open, in the project of a chat.
struct PreviewTarget {
    projects::GitProjectIdentity project;
    uint16_t port = 0;
    std::string session_id;
};

/// Why not, with the code that the preview's client is given.
struct PreviewRefusal {
    int code = 0;
    std::string text;
};

inline constexpr const char* link_gone_text =
    "This link is no longer available. Refresh the card or conversation.";
inline constexpr const char* site_unreachable_text =
    "Couldn’t reach this site. Start the HTTP development server in this project or Git "
    "repository. Docker ports aren’t supported.";

/// Whether the link is still shown on the card or in the chat's recent items, is a plain http
/// address of a loopback host with a port, and the chat's folder lies in a Git project. Blocks.
std::variant<PreviewTarget, PreviewRefusal> preview_link_check(Core& core,
                                                               const PreviewLinkRequest& request);

/// Equal texts, or equal canonical forms.
bool same_web_link(std::string_view a, std::string_view b);
bool card_has_link(std::string_view link, const std::vector<WebLink>& card_links);
/// Only agent items count, and only the one named when an id is given.
bool items_have_link(const std::vector<ThreadItem>& newest_first,
                     const std::optional<std::string>& item_id, std::string_view link);
/// The port of "http://localhost:3000/…" and the like: only the loopback hosts, only http.
std::optional<uint16_t> loopback_port(std::string_view canonical_link);

}  // namespace pelko::chats
