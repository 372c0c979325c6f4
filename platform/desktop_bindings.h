#pragma once

#include <string>
#include <vector>

#include "base/paths.h"

/// The key bindings that a desktop keeps for itself, which take keys before any application can.
namespace pelko::platform {

enum class BindingDesktop { Gnome, Kde, Sway };

struct DesktopBinding {
    BindingDesktop desktop;
    /// What the keys do there, in the desktop's own words: a setting's or an action's name, or a
    /// command.
    std::string action;
    /// They switch between keyboard layouts or input sources.
    bool switches_keyboards = false;
    /// The file that binds them, where the user edits one.
    Path file;
};

}  // namespace pelko::platform
