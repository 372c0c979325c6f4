#pragma once

#include <string_view>

#include "core/records/thread.h"

namespace pelko::chats {

/// Ends every text that was cut to fit a small message. Other computers, of any version, look for
/// it byte for byte so as not to answer a permission they saw only in part, and phones send it back
/// at the end of a cut routine prompt; so it keeps the words it was first sent with.
inline constexpr std::string_view continuation_marker = "\n\n… continues on your Mac";
/// Ends a text cut for a page of this computer's own window, which no other device reads.
inline constexpr std::string_view local_continuation_marker = "\n\n… cut short in this preview";

/// Shrinks the page until its JSON form has at most `budget` bytes: the oldest items go first, then
/// the newest one is cut and ends with the marker. False when even that is not enough.
bool shorten_thread_text(ThreadPage& page, size_t budget,
                         std::string_view marker = continuation_marker);

}  // namespace pelko::chats
