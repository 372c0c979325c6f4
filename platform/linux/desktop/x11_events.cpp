/*
 * Hooks a GDK filter over every window, which is what the null window asks for, and hands each raw
 * X event to the function without ever consuming one.
 */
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

}  // namespace pelko::platform
