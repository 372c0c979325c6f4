#pragma once

#include <string_view>

#include "core/state/core.h"

namespace pelko::codex {

struct Upcalls {
    /// Brings the chat's newest items into memory. False when they were there already. Without the
    /// lock.
    bool (&chat_thread_refresh)(Core&, std::string_view chat_id);
    /// Whether a reply to one of the chat's cards has set off and has yet to reach the road that
    /// takes it to Codex. Under the lock.
    bool (&card_reply_on_its_way)(const CoreState&, std::string_view chat_id);
};

}  // namespace pelko::codex
