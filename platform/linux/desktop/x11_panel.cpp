#include "platform/linux/desktop/x11_panel.h"

#include <algorithm>
#include <cmath>

#include "base/utility.h"
#include "platform/linux/desktop/x11_events.h"

namespace pelko::platform {
namespace {

GdkRectangle whole_points(Rect rect) {
    const auto rounded = [](double value) {
        return int(std::clamp<double>(std::round(value), INT16_MIN, INT16_MAX));
    };
    return {rounded(rect.x), rounded(rect.y), rounded(rect.width), rounded(rect.height)};
}

}  // namespace

X11Panel::X11Panel(WebContext& web, const WindowOptions& options, WindowEvents& events)
    : ToolkitWindow(web, options, events) {
    const bool is_edge = options.role == WindowRole::EdgePanel;
    gtk_window_set_role(window_, is_edge ? "edge" : "popout");
    gtk_window_set_type_hint(window_,
                             is_edge ? GDK_WINDOW_TYPE_HINT_DOCK : GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_accept_focus(window_, !is_edge);
    gtk_window_set_focus_on_map(window_, false);
    gtk_window_set_decorated(window_, false);
    // Only we size it, to what its page is laid out for.
    gtk_window_set_resizable(window_, false);
    gtk_window_set_skip_taskbar_hint(window_, true);
    gtk_window_set_skip_pager_hint(window_, true);
    gtk_widget_set_app_paintable(widget_, true);
    if (GdkVisual* with_alpha = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget_))) {
        gtk_widget_set_visual(widget_, with_alpha);
    }
    // A group of its own, or the window manager would raise and hide it with the main window.
    gtk_widget_realize(widget_);
    gdk_window_set_group(gtk_widget_get_window(widget_), gtk_widget_get_window(widget_));
    configure();
    set_clickable({});
}

bool X11Panel::configure() {
    constexpr int wanted = GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_STICKY;
    const bool lost =
        is_visible() && (gdk_window_get_state(gtk_widget_get_window(widget_)) & wanted) != wanted;
    gtk_window_set_keep_above(window_, true);
    gtk_window_stick(window_);
    return lost;
}

Rect X11Panel::frame() const {
    GdkRectangle frame{};
    gtk_window_get_position(window_, &frame.x, &frame.y);
    gtk_window_get_size(window_, &frame.width, &frame.height);
    return from_toolkit(frame);
}

void X11Panel::set_frame(Rect frame) {
    const GdkRectangle place = whole_points(flipped(frame));
    // A window that the user cannot resize keeps the default size as its only one.
    gtk_window_set_default_size(window_, place.width, place.height);
    gtk_window_resize(window_, place.width, place.height);
    gtk_window_move(window_, place.x, place.y);
}

void X11Panel::set_clickable(const std::vector<Rect>& areas) {
    cairo_region_t* region = cairo_region_create();
    const Finally destroy([&] { cairo_region_destroy(region); });
    for (const Rect& area : areas) {
        const GdkRectangle rect = whole_points(area);
        cairo_region_union_rectangle(region, &rect);
    }
    gtk_widget_input_shape_combine_region(widget_, region);
    // Without a compositor, what the page leaves transparent would be black.
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(widget_));
    gdk_window_shape_combine_region(gtk_widget_get_window(widget_), composited ? nullptr : region,
                                    0, 0);
}

void X11Panel::present() {
    // A window manager forgets the place of a window that it no longer shows.
    if (!is_visible()) set_frame(frame());
    gtk_widget_show(widget_);
    gdk_window_raise(gtk_widget_get_window(widget_));
}

void X11Panel::withdraw() {
    gtk_widget_hide(widget_);
}

bool X11Panel::is_visible() const {
    return gtk_widget_get_visible(widget_);
}

}  // namespace pelko::platform
