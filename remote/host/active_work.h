#pragma once

#include <cstddef>

#include "core/records/app_state.h"
#include "core/state/core.h"

namespace pelko::host {

/// How many things are under way: chats that work or wait for the user, questions and requests for
/// permission, counted once for each chat, and else an answer that can still be undone.
size_t collect_active_work(const AppState& state);

/// The same of the core as it is now. Call it without the lock.
size_t active_work(Core& core);

}  // namespace pelko::host
