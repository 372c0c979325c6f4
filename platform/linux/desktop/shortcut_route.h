#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace pelko::platform {

/// The way to our shortcut that the session offers. In a Wayland session that is the desktop
/// portal's, else GNOME's keyboard settings on GNOME, else only the user's own configuration; the
/// toolkit may speak X11 there all the same, but its grabs would hear only our own windows. In an
/// X11 session we grab the keys. Null where none of these holds. `identifier` names our desktop
/// entry. The portal is asked without waiting for it: `events` hear when its answer settles the
/// route.
std::unique_ptr<Shortcuts> open_shortcuts(DesktopEvents& events, const std::string& identifier);

}  // namespace pelko::platform
