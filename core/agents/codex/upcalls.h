#pragma once

#include <string_view>

#include "core/state/core.h"

namespace pelko::codex {

struct Upcalls {
    /// Brings the chat's newest items into memory. False when they were there already. Without the
    /// lock.
    bool (&chat_thread_refresh)(Core&, std::string_view chat_id);
};

}  // namespace pelko::codex
