#include "platform/linux/desktop/x11_events.h"

#include <gdk/gdkx.h>

namespace pelko::platform {

X11EventTap::X11EventTap(std::function<void(const XEvent&)> look) : look_(std::move(look)) {
    gdk_window_add_filter(nullptr, filter, this);
}

X11EventTap::~X11EventTap() {
    gdk_window_remove_filter(nullptr, filter, this);
}

GdkFilterReturn X11EventTap::filter(GdkXEvent* event, GdkEvent*, void* self) {
    static_cast<X11EventTap*>(self)->look_(*static_cast<XEvent*>(event));
    return GDK_FILTER_CONTINUE;
}

Rect flipped(Rect rect) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary) primary = gdk_display_get_monitor(display, 0);
    GdkRectangle screen{};
    if (primary) gdk_monitor_get_geometry(primary, &screen);
    rect.y = screen.y + screen.height - rect.y - rect.height;
    return rect;
}

Rect from_toolkit(const GdkRectangle& rect) {
    return flipped({double(rect.x), double(rect.y), double(rect.width), double(rect.height)});
}

}  // namespace pelko::platform
