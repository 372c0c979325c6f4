#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/geometry.h"

namespace pelko::platform {

/// Through XWayland, a press on the bare desktop reaches the Wayland compositor alone: no X11
/// window is there to hear it, and the keyboard stays where it was. While the popout shows, this
/// transparent window of the desktop's own kind lies below every other over all the screens, so
/// that such a press lands on it and is told to `on_press`. The press goes no further, as a press
/// beside an open menu does not.
class X11Backdrop {
public:
    /// Follows the popout for as long as the popout lasts, which must be no longer than this.
    X11Backdrop(GtkWindow* popout, std::function<void(Point)> on_press);
    ~X11Backdrop();
    X11Backdrop(const X11Backdrop&) = delete;
    X11Backdrop& operator=(const X11Backdrop&) = delete;

    /// Where the screens cannot show through a window, it would hide them, and where the window
    /// manager cannot keep it below the others, it would cover them, so there is none.
    static bool is_possible();

private:
    void cover_screens();

    GtkWindow* const window_;
    gulong screens_changed_ = 0;
};

}  // namespace pelko::platform
