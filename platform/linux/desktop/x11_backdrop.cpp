#include "platform/linux/desktop/x11_backdrop.h"

#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {
namespace {

/// All the monitors together, in the toolkit's numbers.
GdkRectangle all_screens() {
    GdkDisplay* display = gdk_display_get_default();
    GdkRectangle whole{};
    for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
        GdkRectangle frame{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, index), &frame);
        gdk_rectangle_union(&whole, &frame, &whole);
    }
    return whole;
}

}  // namespace

bool X11Backdrop::is_possible() {
    GdkScreen* screen = gdk_screen_get_default();
    return gdk_screen_get_rgba_visual(screen) && gdk_screen_is_composited(screen);
}

X11Backdrop::X11Backdrop(GtkWindow* popout, std::function<void(Point)> on_press)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    GtkWidget* widget = GTK_WIDGET(window_);
    gtk_window_set_title(window_, "Pelko");
    gtk_window_set_role(window_, "backdrop");
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_set_decorated(window_, false);
    gtk_window_set_skip_taskbar_hint(window_, true);
    gtk_window_set_skip_pager_hint(window_, true);
    // The keyboard stays with the popout.
    gtk_window_set_accept_focus(window_, false);
    gtk_window_set_focus_on_map(window_, false);
    gtk_window_set_keep_below(window_, true);
    gtk_window_stick(window_);
    gtk_widget_set_app_paintable(widget, true);
    gtk_widget_set_visual(widget, gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)));
    on_signal(widget, "draw", [](cairo_t* cairo) {
        paint_panel_background(cairo, {}, true);
        return true;
    });
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    on_signal(widget, "button-press-event", [on_press](GdkEventButton* press) {
        const Rect at = from_toolkit({int(press->x_root), int(press->y_root), 0, 0});
        on_press({at.x, at.y});
        return true;
    });
    on_signal(popout, "map", [this] { show(); });
    on_signal(popout, "unmap", [this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

X11Backdrop::~X11Backdrop() {
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void X11Backdrop::show() {
    // The screens may have changed since it last showed.
    const GdkRectangle whole = all_screens();
    gtk_window_move(window_, whole.x, whole.y);
    gtk_window_resize(window_, whole.width, whole.height);
    gtk_widget_show(GTK_WIDGET(window_));
}

}  // namespace pelko::platform
