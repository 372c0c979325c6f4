#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/index.h"
#include "core/media/visualizations.h"
#include "core/records/thread.h"

/// From an agent's message to the files that are shown with it, each of them allowed, checked,
/// registered and measured. Whatever fails on the way is left out, or listed as gone.
namespace pelko::media {

inline constexpr size_t item_file_limit = 16;
inline constexpr size_t card_file_limit = 12;

/// Where a message was written.
struct MessageOrigin {
    /// Empty when it is not known.
    std::string working_folder;
    std::optional<CodexThread> codex_thread;
    /// The PATH in which the media tools are sought.
    std::string tool_path;
};

/// Gives an agent's item its files in the order of their mention, and links in place of its
/// directives. Asking again costs a look at each file for as long as none has changed.
void attach_item_files(MediaIndex& index, const MessageOrigin& origin, ThreadItem& item);

/// The pages, pictures, videos and PDFs for a card. Those that changed `since` its turn began come
/// first, and of equals those that the message links to.
std::vector<FileRef> card_media_items(MediaIndex& index, const MessageOrigin& origin,
                                      std::string_view message, std::optional<Timestamp> since);

}  // namespace pelko::media
