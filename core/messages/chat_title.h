#pragma once

#include <string>
#include <string_view>

namespace pelko::messages {

/// What Pelko appends to the prompt of a routine that wants a short report.
inline constexpr std::string_view report_instruction =
    "\n\n---\n"
    "When you are done, end your reply with a short report in exactly this shape, and nothing "
    "after it:\n"
    "The first line is one sentence that sums it up.\n"
    "Then at most five points, each on its own line starting with \"- \", each at most 20 words.\n"
    "Then, only if something needs me to decide or act, a line \"Needs you:\" followed by points "
    "starting with \"- \".";

/// The text as one line. One of more than `limit` characters is cut, between words where that
/// costs less than half of it, and ends in an ellipsis.
std::string shorten_one_line(std::string_view text, size_t limit);

/// The title that a chat takes from its first message, without what Pelko appended to that.
std::string new_chat_title(std::string_view prompt);

}  // namespace pelko::messages
