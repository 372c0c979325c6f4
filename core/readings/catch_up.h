#pragma once

#include "core/state/core.h"

/// Keeping up with what happened while Pelko was not looking. Call these without the lock.
namespace pelko::readings {

/// At start-up: makes anew each finished card whose chat has since said something else.
void catch_up_stale_cards(Core& core);

/// At start-up and after a sign-in: does the above, and has every card read that lacks a reading.
/// The first call also begins the time in which Antigravity's editor may yet come up.
void resume_after_launch(Core& core);

/// Periodically: reads the cards that wait, if an agent has become able to. Waits.
void watch_helper_routes(Core& core);

}  // namespace pelko::readings
