#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records/follow_ups.h"
#include "core/records/persisted.h"
#include "core/records/thread.h"
#include "core/store/ids.h"
#include "core/store/marked_by_id.h"

namespace pelko::inline state {

/// What the core keeps beside its session records, by chat id.
struct ChatState {
    /// The agent's last message. Saved for the chats that have a card.
    MarkedById<std::string> last_messages;
    /// The newest items of the chats that Pelko drives or watches.
    ById<std::vector<ThreadItem>> live_items;
    /// Where those items began as a page of the chat's file: the cursor for what is older.
    ById<std::string> disk_cursors;
    /// Set when Pelko stops driving a chat. Once its file is newer, the items are out of date.
    ById<Timestamp> live_items_as_of;
    /// The messages that wait for their moment. Saved for the chats that have a record.
    ById<FollowUps> follow_ups;

    /// Leaves the chat's history to its file.
    void forget_live_items(std::string_view chat_id);
};

/// The chats that Pelko started itself, with the options to resume them by. They are saved.
struct OwnedChats {
    ById<PersistedOwnedOpts> claude;
    ById<PersistedOwnedOpts> codex;
    ById<PersistedOwnedOpts> agy_cli;
    /// The model that was chosen for a conversation of the Antigravity editor.
    ById<std::string> antigravity_models;
    /// The Codex thread of each chat whose own id is another. It has a file of its own.
    ById<std::string> codex_thread_ids;
    /// Chats whose process is being started. Not saved.
    IdSet starting;

    /// The chat's options, whichever agent's they are; null for a chat of somebody else's.
    const PersistedOwnedOpts* find(std::string_view chat_id) const;
};

/// Whether the id is that of a chat with Antigravity's command-line tool. Such an id is safe to use
/// as a file name.
bool is_agy_cli_id(std::string_view chat_id);

}  // namespace pelko::inline state
