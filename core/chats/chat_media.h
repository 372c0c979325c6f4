#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/media/listing.h"
#include "core/media/opening.h"
#include "core/state/core.h"

/// The files that a chat's messages name, for windows and other devices. Errors are sentences for
/// the user.
namespace pelko::chats {

/// As `chat_thread_page`, for another device: the agent's items come with their files, which can be
/// opened by id from then on.
ThreadPage session_media_items(Core& core, std::string_view chat_id,
                               std::optional<std::string_view> before, size_t limit);

/// Opens a file that was listed on a card or a page, if it still passes every check.
Result<media::OpenedMedia> media_index_lookup(Core& core, std::string_view file_id);

/// The same for a picture, which must still be the version that the caller knows.
Result<media::OpenedMedia> core_open_reply_image(Core& core, std::string_view file_id,
                                                 std::string_view version);

/// The thread whose visualizations the chat's messages may show, if it is a Codex chat.
std::optional<media::CodexThread> codex_thread_of(Core& core, std::string_view chat_id);

}  // namespace pelko::chats
