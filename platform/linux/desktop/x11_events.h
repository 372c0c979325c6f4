#pragma once

#include <gdk/gdk.h>

#include <functional>

#include "platform/geometry.h"

union _XEvent;

namespace pelko::platform {

/// Shows a function every X event before the toolkit takes it, for as long as it lives.
class X11EventTap {
public:
    explicit X11EventTap(std::function<void(const _XEvent&)> look);
    X11EventTap(const X11EventTap&) = delete;
    ~X11EventTap();

private:
    static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, void* self);
    std::function<void(const _XEvent&)> look_;
};

/// X counts from the top left and we from the bottom left of the primary monitor. This turns a
/// rectangle of either kind into the other.
Rect flipped(Rect rect);
Rect from_toolkit(const GdkRectangle& rect);

}  // namespace pelko::platform
