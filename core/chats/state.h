#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/agent_files/thread_items.h"
#include "core/chats/message_links.h"
#include "core/store/finished_card_trail.h"
#include "core/store/ids.h"

namespace pelko::chats {

/// When the user last typed in a chat, as its history file told at one time.
struct LastInput {
    Path file;
    Timestamp file_modified;
    std::optional<Timestamp> typed_at;
    /// What was typed then.
    std::string typed_text;
    /// The prompts that Pelko gave the chat's agent, which were passed over as typed by no one.
    std::vector<agent_files::PromptGiven> given;
};

/// The finished cards of the deck and of the skipped list as the last look for chats that the user
/// moved on from saw them.
struct MovedOnTrails {
    FinishedCardTrail deck;
    FinishedCardTrail skipped;
};

/// By chat id.
struct State {
    /// What the newest page of each chat offered. Only these can be opened.
    ById<std::vector<LinkTarget>> page_links;

    /// Of the chats that have a finished card.
    ById<LastInput> last_inputs;
    MovedOnTrails moved_on_trails;
};

}  // namespace pelko::chats
