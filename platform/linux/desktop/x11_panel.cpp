#include "platform/linux/desktop/x11_panel.h"

#include "platform/linux/desktop/activation.h"
#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {

X11Panel::X11Panel(WebContext& web, const WindowOptions& options, WindowEvents& events)
    : ToolkitWindow(web, options, events),
      background_(opaque(options.background)),
      accelerated_(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(
                       view_)) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    const bool is_edge = options.role == WindowRole::EdgePanel;
    dress_as_panel(window_, options.role);
    gtk_window_set_type_hint(window_,
                             is_edge ? GDK_WINDOW_TYPE_HINT_DOCK : GDK_WINDOW_TYPE_HINT_UTILITY);
    // Shown, neither takes the keyboard from the window that has it (`dress_as_panel`). The popout
    // takes it when the shortcut asks for it, or when the user clicks on it.
    gtk_window_set_accept_focus(window_, !is_edge);
    on_signal(widget_, "draw", [this](cairo_t* cairo) {
        paint_panel_background(cairo, background_, is_transparent());
        return false;
    });
    // A group of its own, or the window manager would raise and hide it with the main window.
    gtk_widget_realize(widget_);
    gdk_window_set_group(gtk_widget_get_window(widget_), gtk_widget_get_window(widget_));
    // The upside-down copy of an accelerated panel's shape depends on its height.
    on_signal(widget_, "size-allocate", [this](GdkRectangle*) {
        if (accelerated_) apply_shape();
    });
    configure();
    set_clickable({});
    const auto follow = [](GdkScreen*, void* panel) {
        static_cast<X11Panel*>(panel)->follow_compositing();
    };
    compositing_changed_ = g_signal_connect(gtk_widget_get_screen(widget_), "composited-changed",
                                            G_CALLBACK(+follow), this);
    follow_compositing();
}

X11Panel::~X11Panel() {
    g_signal_handler_disconnect(gtk_widget_get_screen(widget_), compositing_changed_);
}

bool X11Panel::configure() {
    constexpr int wanted = GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_STICKY;
    const bool lost =
        is_visible() && (gdk_window_get_state(gtk_widget_get_window(widget_)) & wanted) != wanted;
    gtk_window_set_keep_above(window_, true);
    gtk_window_stick(window_);
    return lost;
}

PanelTraits X11Panel::traits() const {
    const bool is_dock = gtk_window_get_type_hint(window_) == GDK_WINDOW_TYPE_HINT_DOCK;
    std::string kind = is_dock ? "x11:dock" : "x11:utility";
    const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(widget_));
    if (state & GDK_WINDOW_STATE_ABOVE) kind += ",above";
    if (state & GDK_WINDOW_STATE_STICKY) kind += ",sticky";
    return {.kind = std::move(kind), .non_activating = true};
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
    gtk_widget_input_shape_combine_region(widget_, region_of(areas).get());
}

void X11Panel::set_drawn(const std::vector<Rect>& areas) {
    drawn_ = areas;
    apply_shape();
}

bool X11Panel::is_composited() const {
    return gdk_screen_is_composited(gtk_widget_get_screen(widget_));
}

void X11Panel::follow_compositing() {
    gtk_widget_queue_draw(widget_);
    apply_shape();
}

void X11Panel::apply_shape() {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (is_transparent()) {
        gdk_window_shape_combine_region(window, nullptr, 0, 0);
        return;
    }
    Region shape = region_of(drawn_);
    if (accelerated_) {
        // Accelerated drawing shows only what also lies in the shape's upside-down copy, so the
        // copy joins it, and shows the page's colour where nothing is drawn.
        const int height = gdk_window_get_height(window);
        for (Rect area : drawn_) {
            area.y = height - area.y - area.height;
            const GdkRectangle copy = whole_points(area);
            cairo_region_union_rectangle(shape.get(), &copy);
        }
    }
    gdk_window_shape_combine_region(window, shape.get(), 0, 0);
}

void X11Panel::present() {
    // A window manager forgets the place of a window that it no longer shows.
    if (!is_visible()) set_frame(frame());
    gtk_widget_show(widget_);
    gdk_window_raise(gtk_widget_get_window(widget_));
}

void X11Panel::take_keyboard() {
    give_keyboard(window_);
}

void X11Panel::withdraw() {
    gtk_widget_hide(widget_);
}

bool X11Panel::is_visible() const {
    return gtk_widget_get_visible(widget_);
}

}  // namespace pelko::platform
