#include "platform/linux/desktop/x11_backdrop.h"

#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop/toolkit_panels.h"

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkx.h>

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
    // A window manager that knows no desktop windows, as XWayland's under sway, would place it as
    // an ordinary one, in front of others.
    const auto knows = [screen](const char* hint) {
        return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(hint));
    };
    return gdk_screen_get_rgba_visual(screen) && gdk_screen_is_composited(screen) &&
           knows("_NET_WM_WINDOW_TYPE_DESKTOP") && knows("_NET_WM_STATE_BELOW");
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
    on_signal(popout, "map", [this] {
        cover_screens();
        gtk_widget_show(GTK_WIDGET(window_));
    });
    on_signal(popout, "unmap", [this] { gtk_widget_hide(GTK_WIDGET(window_)); });
    // The popout may stay open while a screen comes or goes.
    const auto follow = [](GdkScreen*, void* backdrop) {
        static_cast<X11Backdrop*>(backdrop)->cover_screens();
    };
    screens_changed_ = g_signal_connect(gtk_widget_get_screen(widget), "monitors-changed",
                                        G_CALLBACK(+follow), this);
}

X11Backdrop::~X11Backdrop() {
    g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(window_)), screens_changed_);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void X11Backdrop::cover_screens() {
    const GdkRectangle whole = all_screens();
    gtk_window_move(window_, whole.x, whole.y);
    gtk_window_resize(window_, whole.width, whole.height);
}

}  // namespace pelko::platform
