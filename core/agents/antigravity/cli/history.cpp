/*
 * Keeps the thread of each chat as JSON in a file of its own, under "agy-cli" in the data folder.
 * Loading and saving check the chat id first and then build the path with the same function, so a
 * thread is read back from where it was written.
 */
#include "core/agents/antigravity/cli/history.h"

#include "base/data_file.h"
#include "base/json/codec.h"
#include "base/log.h"
#include "core/state/chat_state.h"

namespace pelko::antigravity {

Path agy_cli_history_path(const Path& data_folder, std::string_view chat_id) {
    // The id goes into the file name unchanged and is not checked here; load and save do that
    // before they call this.
    return data_folder / "agy-cli" / fmt::format("{}.json", chat_id);
}

std::vector<ThreadItem> load_agy_cli_history(const Path& data_folder, std::string_view chat_id) {
    using Items = std::vector<ThreadItem>;
    if (!is_agy_cli_id(chat_id)) return {};
    return load_data_file<Items>(
        agy_cli_history_path(data_folder, chat_id),
        [](std::string_view bytes) { return json::from_text<Items>(bytes); });
}

bool save_agy_cli_history(const Path& data_folder, std::string_view chat_id,
                          const std::vector<ThreadItem>& items) {
    if (!is_agy_cli_id(chat_id)) return false;
    const Path path = agy_cli_history_path(data_folder, chat_id);
    // Its folder is made as the file is written, inside the data folder that the core checked.
    if (write_file_atomic(path, json::to_text(items))) return true;
    log_line("pelko: couldn't save Antigravity CLI history for {}", chat_id);
    return false;
}

}  // namespace pelko::antigravity
