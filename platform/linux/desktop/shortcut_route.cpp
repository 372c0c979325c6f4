#include "platform/linux/desktop/shortcut_route.h"
#include "platform/linux/desktop_bindings.h"

#include <gtk/gtk.h>

#include "base/environment.h"
#include "base/text.h"
#include "platform/linux/desktop/gnome_keybinding.h"
#include "platform/linux/desktop/portal_shortcuts.h"
#include "platform/linux/desktop/x11_shortcuts.h"

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

/// Keys that only the user can bind, to our command, in the desktop's own configuration.
class UnboundShortcuts : public Shortcuts {
public:
    void release() override {}
    bool take(const Shortcut&) override { return true; }
    ShortcutRoute route() const override { return ShortcutRoute::Command; }
    std::optional<std::string> export_preferences(std::string_view) const override { return {}; }
    std::vector<DesktopBinding> desktop_bindings(const Shortcut& shortcut) const override {
        return desktop_bindings_of(shortcut);
    }
};

bool is_wayland_session() {
    return !environment_variable("WAYLAND_DISPLAY").value_or("").empty() ||
           environment_variable("XDG_SESSION_TYPE") == "wayland";
}

/// Also GNOME with a distributor's name before it, as in "ubuntu:GNOME".
bool is_gnome() {
    const std::string desktops = environment_variable("XDG_CURRENT_DESKTOP").value_or("");
    return std::ranges::any_of(text::split(desktops, ":"), [](std::string_view desktop) {
        return text::ascii_lower(desktop) == "gnome";
    });
}

/// `keybinding` is given up where it is chosen.
std::unique_ptr<Shortcuts> choose(DesktopEvents& events, const std::string& identifier,
                                  std::unique_ptr<GnomeKeybinding>& keybinding) {
    if (!is_wayland_session()) {
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
        return std::make_unique<X11Shortcuts>(events);
    }
    if (auto portal = PortalShortcuts::connect(events, identifier)) return portal;
    if (is_gnome() && keybinding) return std::move(keybinding);
    return std::make_unique<UnboundShortcuts>();
}

}  // namespace

std::unique_ptr<Shortcuts> open_shortcuts(DesktopEvents& events, const std::string& identifier) {
    auto keybinding = GnomeKeybinding::open();
    auto shortcuts = choose(events, identifier, keybinding);
    // Our entry in GNOME's settings, kept from a session where it held the shortcut, would bind the
    // same keys a second time: GNOME on X11 holds them against our grab, and beside the portal's
    // binding both would toggle the popout. Where we only tell the user a command, no GNOME runs.
    const bool binds = shortcuts && shortcuts->route() != ShortcutRoute::Command;
    if (keybinding && binds && keybinding->is_kept()) keybinding->release();
    return shortcuts;
}

}  // namespace pelko::platform
