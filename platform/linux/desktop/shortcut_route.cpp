#include "platform/linux/desktop/shortcut_route.h"

#include <gtk/gtk.h>

#include <atomic>

#include "base/environment.h"
#include "base/text.h"
#include "platform/linux/desktop/gnome_keybinding.h"
#include "platform/linux/desktop/portal_shortcuts.h"
#include "platform/linux/desktop/x11_shortcuts.h"
#include "platform/linux/desktop_bindings.h"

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

/// Our entry in GNOME's settings, kept from a session where it held the shortcut, would bind the
/// same keys a second time: GNOME on X11 holds them against our grab, and beside the portal's
/// binding both would toggle the popout. Where we only tell the user a command, no GNOME runs.
void release_kept_entry(GnomeKeybinding* keybinding, const Shortcuts& chosen) {
    const bool binds = chosen.route() != ShortcutRoute::Command;
    if (keybinding && binds && keybinding->is_kept()) keybinding->release();
}

/// A Wayland session's way to the keys: the portal's, once it has said that it offers global
/// shortcuts, else GNOME's settings on GNOME, else the user's own configuration. Until the portal
/// answers, which may take it long, the route is the portal's, which has bound nothing yet; the
/// events hear when it is known, and the keys are to be taken again then.
class WaylandShortcuts : public Shortcuts {
public:
    WaylandShortcuts(DesktopEvents& events, std::string identifier,
                     std::unique_ptr<GnomeKeybinding> keybinding)
        : events_(events),
          keybinding_(std::move(keybinding)),
          search_(PortalShortcuts::connect(
              events, std::move(identifier),
              [this](std::unique_ptr<PortalShortcuts> portal) { choose(std::move(portal)); })) {}

    void release() override {
        if (chosen_) chosen_->release();
    }
    void clear() override {
        if (chosen_) chosen_->clear();
    }
    bool take(const Shortcut& shortcut) override { return !chosen_ || chosen_->take(shortcut); }
    ShortcutRoute route() const override { return route_; }
    std::optional<std::string> bound_keys() const override {
        return chosen_ ? chosen_->bound_keys() : std::nullopt;
    }
    bool binding_ended() const override { return chosen_ && chosen_->binding_ended(); }
    bool binding_refused() const override { return chosen_ && chosen_->binding_refused(); }
    std::vector<DesktopBinding> desktop_bindings(const Shortcut& shortcut) const override {
        return desktop_bindings_of(shortcut);
    }

private:
    void choose(std::unique_ptr<PortalShortcuts> portal) {
        search_.reset();
        if (portal) {
            chosen_ = std::move(portal);
        } else if (is_gnome() && keybinding_) {
            chosen_ = std::move(keybinding_);
        } else {
            chosen_ = std::make_unique<UnboundShortcuts>();
        }
        release_kept_entry(keybinding_.get(), *chosen_);
        route_ = chosen_->route();
        events_.on_shortcut_route_chosen();
    }

    DesktopEvents& events_;
    std::unique_ptr<GnomeKeybinding> keybinding_;
    std::unique_ptr<Shortcuts> chosen_;
    /// Also read on other threads than the event loop's.
    std::atomic<ShortcutRoute> route_ = ShortcutRoute::Portal;
    /// Goes first, so that it calls nothing that has gone.
    std::unique_ptr<PortalSearch> search_;
};

}  // namespace

std::unique_ptr<Shortcuts> open_shortcuts(DesktopEvents& events, const std::string& identifier) {
    auto keybinding = GnomeKeybinding::open();
    if (is_wayland_session())
        return std::make_unique<WaylandShortcuts>(events, identifier, std::move(keybinding));
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
    auto shortcuts = std::make_unique<X11Shortcuts>(events);
    release_kept_entry(keybinding.get(), *shortcuts);
    return shortcuts;
}

}  // namespace pelko::platform
