#pragma once

#include <map>
#include <string>

#include "core/sessions/hook_call.h"
#include "core/store/ids.h"

namespace pelko::follow_ups {

/// A follow-up that is in a hook's reply, which has not been written yet.
struct HandOver {
    std::string chat_id;
    std::string follow_up_id;
};

/// The queues themselves are saved, and so lie in `ChatState`.
struct State {
    /// When each chat's interrupted turn must have ended.
    ById<Instant> interrupt_deadlines;
    std::map<sessions::ConnectionId, HandOver> hand_overs;
};

}  // namespace pelko::follow_ups
