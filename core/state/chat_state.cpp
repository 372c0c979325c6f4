/*
 * Looks up and clears what is kept by chat id, and checks the form of one kind of id.
 */
#include "core/state/chat_state.h"

#include <algorithm>

#include "base/text.h"
#include "base/utility.h"

namespace pelko::inline state {

void ChatState::forget_live_items(std::string_view chat_id) {
    // The cursor and the time describe the items, so the three go together; the last message and
    // the follow-ups stay.
    erase_id(live_items, chat_id);
    erase_id(disk_cursors, chat_id);
    erase_id(live_items_as_of, chat_id);
}

const PersistedOwnedOpts* OwnedChats::find(std::string_view chat_id) const {
    for (const auto* chats : {&claude, &codex, &agy_cli}) {
        if (const auto* options = lookup(*chats, chat_id)) return options;
    }
    return nullptr;
}

// The suffix needs 1 to 144 characters: "agy-cli-a_1" passes, while "agy-cli-" and "agy-cli-a/b"
// do not.
bool is_agy_cli_id(std::string_view chat_id) {
    constexpr size_t longest_suffix = 144;
    const auto suffix = text::strip_prefix(chat_id, "agy-cli-");
    if (!suffix || suffix->empty() || suffix->size() > longest_suffix) return false;
    return std::ranges::all_of(
        *suffix, [](char c) { return text::is_ascii_alphanumeric(c) || c == '-' || c == '_'; });
}

}  // namespace pelko::inline state
