#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "core/records/card_parts.h"

namespace pelko::deck {

/// Links to the first few things that a message names and the user can look at: local servers
/// ("url:" and the address) and documents that exist ("file:" and the path). Relative paths are
/// taken from `folder`. Reads files.
std::vector<Link> preview_links(std::string_view message, const std::optional<Path>& folder);

/// The code spans of several words that name one file that exists as a whole, as `my notes.md`
/// may: none of their words names a file of its own. Reads files.
std::vector<std::string_view> file_naming_spans(std::string_view message,
                                                const std::optional<Path>& folder);

/// The address to open, when the text is that of a server on this computer.
std::optional<std::string> preview_link_target(std::string_view text);

}  // namespace pelko::deck
