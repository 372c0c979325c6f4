#pragma once

#include "core/state/core.h"

namespace pelko::codex {

/// Keeps the records of the chats that run outside Pelko in line with Codex's own list: recent and
/// running threads are live chats, the others only remembered by title. It does so every ten
/// seconds at most. Blocks; call it without the lock.
void refresh_codex_threads(Core& core);

}  // namespace pelko::codex
