#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop_bindings.h"

namespace pelko::platform {

/// Our entry among the custom shortcuts of GNOME's keyboard settings. GNOME runs its command, which
/// starts this program again with `shortcut_argument`, and the second start reaches the running
/// copy. The entry stays while we are closed, until the user clears the shortcut.
class GnomeKeybinding : public Shortcuts {
public:
    /// Null where GNOME's settings for its keyboard shortcuts are not installed.
    static std::unique_ptr<GnomeKeybinding> open();
    GnomeKeybinding(Ref<GSettings> list, Ref<GSettings> entry);

    void release() override;
    /// Whether our entry is there, also from another session or an older copy of ours.
    bool is_kept() const;
    /// Fails also when GNOME's settings did not keep what was written.
    bool take(const Shortcut& shortcut) override;
    ShortcutRoute route() const override { return ShortcutRoute::DesktopSettings; }
    std::vector<DesktopBinding> desktop_bindings(const Shortcut& shortcut) const override {
        return desktop_bindings_of(shortcut);
    }

private:
    void list_ours(bool listed);
    bool is_kept_as(const std::string& binding) const;

    Ref<GSettings> list_;
    Ref<GSettings> entry_;
};

}  // namespace pelko::platform
