/*
 * Translates between our geometry and the toolkit's, and gives panel windows their look and
 * behaviour. Rectangles from the toolkit pass through `flipped`, while the areas in `region_of`
 * are only rounded, as they already count from the panel's top left. Monitors are read from the
 * default display at each call, so GTK must have opened it first.
 */
#include "platform/linux/desktop/toolkit_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/linux/desktop/glib_support.h"

namespace pelko::platform {

// Each value is rounded by itself and held to 16 bits: 40000 becomes 32767. An x of 0.5 with a
// width of 10.5 gives 1 and 11, so the right edge lands on 12, not 11.
GdkRectangle whole_points(Rect rect) {
    const auto rounded = [](double value) {
        return int(std::clamp<double>(std::round(value), INT16_MIN, INT16_MAX));
    };
    return {rounded(rect.x), rounded(rect.y), rounded(rect.width), rounded(rect.height)};
}

Region region_of(const std::vector<Rect>& areas) {
    Region region(cairo_region_create(), &cairo_region_destroy);
    for (const Rect& area : areas) {
        const GdkRectangle rect = whole_points(area);
        cairo_region_union_rectangle(region.get(), &rect);
    }
    return region;
}

// On a primary monitor of height 1080 at y 0, a rectangle at y 100 of height 50 goes to 1080 - 100
// - 50 = 930, and the same sum takes 930 back to 100.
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

std::vector<Monitor> toolkit_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> monitors;
    for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, index);
        GdkRectangle whole{}, free{};
        gdk_monitor_get_geometry(monitor, &whole);
        gdk_monitor_get_workarea(monitor, &free);
        // Where no monitor is primary the toolkit's order stays, so the first is monitor 0, which
        // `flipped` then measures from too.
        monitors.insert(gdk_monitor_is_primary(monitor) ? monitors.begin() : monitors.end(),
                        {.frame = from_toolkit(whole), .visible_frame = from_toolkit(free)});
    }
    return monitors;
}

void dress_as_panel(GtkWindow* window, WindowRole role) {
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_window_set_role(window, role == WindowRole::EdgePanel ? "edge" : "popout");
    gtk_window_set_focus_on_map(window, false);
    gtk_window_set_decorated(window, false);
    // Only we size it, to what its page is laid out for.
    gtk_window_set_resizable(window, false);
    gtk_window_set_skip_taskbar_hint(window, true);
    gtk_window_set_skip_pager_hint(window, true);
    // Keeps the theme from painting its own background under ours.
    gtk_widget_set_app_paintable(widget, true);
    if (GdkVisual* with_alpha = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
        gtk_widget_set_visual(widget, with_alpha);
    }
}

void hear_presses_elsewhere(GtkWindow* popout, std::function<void(Point)> on_press) {
    on_signal(popout, "focus-out-event", [popout, on_press = std::move(on_press)](GdkEvent*) {
        // Hiding the popout takes the focus from it as well, and that is no press.
        if (gtk_widget_get_visible(GTK_WIDGET(popout))) on_press(somewhere);
        return false;
    });
}

void paint_panel_background(cairo_t* cairo, const GdkRGBA& background, bool transparent) {
    // Either way this replaces what the window showed before, which may have been opaque.
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo, background.red, background.green, background.blue,
                          transparent ? 0 : 1);
    cairo_paint(cairo);
}

GdkRGBA opaque(Colour colour) {
    return {colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1};
}

}  // namespace pelko::platform
