#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_services.h"

namespace pelko::platform {

/// The X key symbol that a US layout gives the key's place, as in "space" or "Page_Up"; nothing for
/// a key that has none.
std::optional<std::string> key_symbol(std::string_view key);

/// The shortcut as the desktop portal writes triggers, as in "CTRL+ALT+space". Nothing for a key
/// that has no name there.
std::optional<std::string> portal_trigger(const Shortcut& shortcut);

/// The shortcut as GTK and GNOME's settings write accelerators, as in "<Control><Alt>space".
std::optional<std::string> accelerator(const Shortcut& shortcut);

}  // namespace pelko::platform
