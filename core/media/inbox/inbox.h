#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"

/// The private folder for files that the user sends to a chat, one sub-folder for each chat. What
/// a sender calls a chat or a file never becomes part of a path as it stands. Errors are for the
/// user, and all that takes a path blocks.
namespace pelko::inbox {

/// Begins the name of a file that is still arriving.
inline constexpr std::string_view partial_file_prefix = ".part-";

inline Path inbox_in(const Path& data_folder) {
    return data_folder / "inbox";
}

/// The letters, digits, "-" and "_" of the id, 64 at most; "general" when it has none.
std::string inbox_folder_name(std::string_view chat_id);

/// The extension for a file of a well-known type, else what is safe of the suggested one, or "bin".
std::string upload_file_kind(std::string_view mime, std::optional<std::string_view> extension);

/// Makes a folder that only the user can enter. A symbolic link in its place is refused.
Result<void> create_inbox_folder(const Path& folder);

/// Makes the inbox and the chat's folder in it, and gives that.
Result<Path> create_chat_folder(const Path& inbox, std::string_view chat_id);

/// Makes a file that only the user can read and that was not there before, open for writing.
Result<Descriptor> create_upload_file(const Path& path);

/// Saves what the user attached to a reply, 10 MB at most, under a new random name. A failure
/// leaves no file behind.
Result<Path> save_reply_file(const Path& inbox, std::string_view chat_id, std::string_view mime,
                             std::string_view bytes);

/// Removes partial files, files older than a week, and the folders that this leaves empty.
void tidy_inbox(const Path& inbox);

}  // namespace pelko::inbox
