#pragma once

#include <optional>
#include <string>

#include "platform/desktop_services.h"

namespace pelko::platform {

/// The shortcut as the desktop portal writes triggers, as in "CTRL+ALT+space". Nothing for a key
/// that has no name there.
std::optional<std::string> portal_trigger(const Shortcut& shortcut);

/// The shortcut as GTK and GNOME's settings write accelerators, as in "<Control><Alt>space".
std::optional<std::string> accelerator(const Shortcut& shortcut);

}  // namespace pelko::platform
