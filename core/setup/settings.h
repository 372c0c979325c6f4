#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/state/core.h"

namespace pelko::setup {

/// Stores the user's settings, after adding or removing the login item; when that fails, nothing
/// changes. A finished set-up stays finished, and the routines' card modes are not taken from here.
/// Blocks until the settings are on disk.
///
/// `base` is the copy that `settings` was made from. Then only the members that differ between the
/// two are taken, and the others stay as they are now: a copy that is out of date undoes nothing
/// that changed since it was made, such as remote access switched off as the account was left.
/// Without a base `settings` is taken whole, for a caller that has the settings of this moment.
Result<void> core_set_settings(Core& core, Settings settings,
                               const std::optional<Settings>& base = std::nullopt);

/// Switches remote access on or off and leaves the other settings as they are, also one changed at
/// the same moment. Blocks until the settings are on disk.
void core_set_remote_enabled(Core& core, bool enabled);

/// Sets whether the runs of a routine that an agent schedules by itself make cards.
void core_set_routine_card(Core& core, const std::string& key, RoutineCardsMode mode);

}  // namespace pelko::setup
