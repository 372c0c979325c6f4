#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/card_parts.h"

namespace pelko::messages {

/// Recognises the address of a development server on this computer ("localhost:3000/app") and gives
/// it in the form "http://host:port/rest".
std::optional<std::string> parse_web_link(std::string_view text);

/// The links of one message: each once, local ones first, and small enough to travel on a card.
class WebLinkList {
public:
    /// A local link pushes others out when there is no room for it; anything else is then dropped.
    void add(std::string_view destination, std::string_view label);
    const std::vector<WebLink>& links() const { return links_; }

private:
    bool has_room_for(const WebLink& link) const;
    size_t bytes_used() const;

    std::vector<WebLink> links_;
    size_t local_count_ = 0;
};

/// The links of a message that names a development server; none for any other message.
std::vector<WebLink> extract_web_links(std::string_view message);

}  // namespace pelko::messages
