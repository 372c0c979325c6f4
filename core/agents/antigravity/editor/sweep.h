#pragma once

#include "core/state/core.h"

namespace pelko::antigravity {

/// Looks at the editor's conversations once: keeps records of those that matter, shows what they
/// wait for, settles the turns that have ended and sends the follow-ups that are due. Sweeps take
/// turns. Call it without the lock.
void sweep_sessions(Core& core);

/// Has a sweep start soon. A burst of requests makes one.
void request_sweep(Core& core);

}  // namespace pelko::antigravity
