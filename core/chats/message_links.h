#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace pelko::chats {

/// Something that the user can open. Only its id and label leave the core.
struct LinkTarget {
    std::string id;
    std::string label;
    std::string target;
    bool operator==(const LinkTarget&) const = default;
};

/// The first few local web pages and viewable files that an agent's message names. A relative path
/// is sought in `folder`. Looks at the file system.
std::vector<LinkTarget> message_links(std::string_view message, const std::optional<Path>& folder,
                                      const Path& home);

/// The address, if it is that of a web server on this computer.
std::optional<std::string> preview_link_target(std::string_view text);

/// What the id of such a link opens, while that is still there.
std::optional<std::string> message_link_target(std::string_view link_id);

}  // namespace pelko::chats
