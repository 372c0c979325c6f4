#pragma once

#include <string>
#include <string_view>

namespace pelko::messages {

/// A prompt without the list of attached files that Pelko appended to it, and without a leading
/// heading marker or "task:" label.
std::string strip_attached_list(std::string_view prompt);

/// The first line that says something, without its Markdown lead-in, in at most `limit` characters.
std::string title_line(std::string_view text, size_t limit);

}  // namespace pelko::messages
