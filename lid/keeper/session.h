#pragma once

#include "base/time.h"
#include "platform/lid.h"

/// A session is the time for which sleep stays disabled. It starts when the screen is locked with
/// the lid open; the lid must then close soon, and stay closed.
namespace pelko::lid {

using platform::Conditions;
using platform::ConsoleState;

struct Session {
    /// At the last tick the screen was unlocked, the lid open, and every condition held.
    bool armed = false;
    bool active = false;
    bool lid_was_closed = false;
    Instant started_at;
};

/// What the application asks for. Hours of 0 are no limit.
struct Lease {
    bool valid = false;
    int64_t hours = 0;
};

enum class Decision { Stay, Start, End };

/// One step. After `Start` the caller sets `active`, if it could disable sleep.
Decision decide(Session& session, const Conditions& conditions, Lease lease, Instant now);

/// Whether the machine would have gone to sleep by now, had we not kept it awake.
bool should_sleep_after_restore(const Conditions& conditions);

}  // namespace pelko::lid
