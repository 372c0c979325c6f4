#pragma once

#include <string>

#include "core/state/core.h"

namespace pelko::setup {

/// Carries out the main button of a set-up card: connecting the chosen agents, turning on
/// notifications, or the choices of opening at login and the edge tab. Work on files goes to a
/// task, counted as a run. Under the lock; it never waits.
void answer_setup_card(Core& core, CoreState& state, const Card& card, const Answer& answer);

/// Why opening at login could not be turned on or off, from the error of the login item.
std::string setting_toggle_message(bool wanted, std::string_view error);

}  // namespace pelko::setup
