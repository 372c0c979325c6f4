#pragma once

#include <string_view>

namespace pelko::messages {

/// Whether the Markdown text, as the interface draws it, has a link to exactly this address. What
/// stands in code is not a link.
bool shows_link_to(std::string_view markdown, std::string_view url);

}  // namespace pelko::messages
