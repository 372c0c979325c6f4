#pragma once

#include <string_view>
#include <vector>

#include "base/paths.h"
#include "core/records/thread.h"

/// The tool keeps no transcript that Pelko could read, so Pelko keeps one: a file for each chat in
/// the data folder. Loading and saving block, and do nothing for the id of another kind of chat.
namespace pelko::antigravity {

Path agy_cli_history_path(const Path& data_folder, std::string_view chat_id);

/// A file that does not read is copied aside, and counts as empty.
std::vector<ThreadItem> load_agy_cli_history(const Path& data_folder, std::string_view chat_id);

/// A failure is logged.
bool save_agy_cli_history(const Path& data_folder, std::string_view chat_id,
                          const std::vector<ThreadItem>& items);

}  // namespace pelko::antigravity
