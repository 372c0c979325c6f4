#pragma once

#include <gdk/gdk.h>

#include <functional>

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

}  // namespace pelko::platform
