/*
 * Grabs one shortcut key at a time and reports its presses; `release` must come before another
 * `take`, which overwrites the only record of the grabbed key.
 */
#pragma once

#include "platform/desktop.h"
#include "platform/linux/desktop/x11_events.h"
#include "platform/linux/desktop_bindings.h"

namespace pelko::platform {

/// A grab of one key on the root window.
class X11Shortcuts : public Shortcuts {
public:
    explicit X11Shortcuts(DesktopEvents& events);

    void release() override;
    bool take(const Shortcut& shortcut) override;
    std::vector<DesktopBinding> desktop_bindings(const Shortcut& shortcut) const override {
        return desktop_bindings_of(shortcut);
    }

private:
    void on_event(const _XEvent& event);

    DesktopEvents& events_;
    // An X key code, or 0 while nothing is grabbed.
    unsigned key_code_ = 0;
    bool held_ = false;
    X11EventTap tap_;
};

}  // namespace pelko::platform
