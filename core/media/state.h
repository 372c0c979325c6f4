#pragma once

#include <deque>
#include <string>

#include "base/channel.h"
#include "base/time.h"

namespace pelko::media {

/// A card whose message has yet to be searched for files.
struct CardJob {
    std::string card_id;
    std::string chat_id;
    std::string message;
    std::string working_folder;
    /// Files that changed from then on count as made by this turn.
    Timestamp since;
};

struct State {
    /// The oldest first, and one for a card at most.
    std::deque<CardJob> jobs;
    /// Raised when a job is added. It guards itself, and is waited for without the core lock.
    Signal queued;
};

}  // namespace pelko::media
