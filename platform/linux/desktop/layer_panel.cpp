#include "platform/linux/desktop/layer_panel.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <wayland-client.h>

namespace pelko::platform {
namespace {

/// The monitor that holds the middle of the frame, in the toolkit's numbers, or the first one.
GdkMonitor* monitor_at(const GdkRectangle& frame) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* found = gdk_display_get_monitor_at_point(display, frame.x + frame.width / 2,
                                                         frame.y + frame.height / 2);
    return found ? found : gdk_display_get_monitor(display, 0);
}

}  // namespace

LayerPanel::LayerPanel(WebContext& web, const WindowOptions& options, WindowEvents& events,
                       std::function<void(Point)> on_press)
    : ToolkitWindow(web, options, events),
      is_popout_(options.role == WindowRole::PopoutPanel),
      background_(opaque(options.background)) {
    dress_as_panel(window_, options.role);
    on_signal(widget_, "draw", [this](cairo_t* cairo) {
        paint_panel_background(cairo, background_, true);
        return false;
    });
    gtk_layer_init_for_window(window_);
    gtk_layer_set_namespace(window_, is_popout_ ? "pelko-popout" : "pelko-edge");
    // Above full-screen windows too, as the panels are wherever the user is.
    gtk_layer_set_layer(window_, GTK_LAYER_SHELL_LAYER_OVERLAY);
    // Placed from the monitor's top left by margins, whatever bars and docks take.
    gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_TOP, true);
    gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_LEFT, true);
    gtk_layer_set_exclusive_zone(window_, -1);
    gtk_layer_set_keyboard_mode(window_, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    on_signal(widget_, "button-press-event", [this, on_press](GdkEventButton* press) {
        on_press({frame_.x + press->x, frame_.y + frame_.height - press->y});
        return false;
    });
    if (is_popout_) {
        on_signal(widget_, "focus-in-event", [this](GdkEvent*) {
            gtk_layer_set_keyboard_mode(window_, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
            return false;
        });
        hear_presses_elsewhere(window_, on_press);
    }
    // Every showing maps a new surface, which takes presses everywhere until it is told its
    // region, and the toolkit tells only the surface that it had when the region last changed.
    // This runs after the layer surface has been made, in the same showing.
    on_signal(widget_, "map", [this] { apply_clickable(); });
    set_clickable({});
}

void LayerPanel::set_frame(Rect frame) {
    frame_ = frame;
    const GdkRectangle place = whole_points(flipped(frame));
    GdkMonitor* monitor = monitor_at(place);
    GdkRectangle screen{};
    if (monitor) gdk_monitor_get_geometry(monitor, &screen);
    gtk_layer_set_monitor(window_, monitor);
    gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_LEFT, place.x - screen.x);
    gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_TOP, place.y - screen.y);
    gtk_widget_set_size_request(widget_, place.width, place.height);
    gtk_window_set_default_size(window_, place.width, place.height);
    gtk_window_resize(window_, place.width, place.height);
    commit_placement();
}

void LayerPanel::commit_placement() {
    // The place takes effect with the surface's next commit, which the toolkit makes as it draws
    // a frame once the compositor has shown the last. It shows nothing of a surface beyond every
    // output, as where the output has just become smaller, so the toolkit would wait for ever,
    // and the panel stay out of sight.
    GdkWindow* surface = gtk_widget_get_window(widget_);
    if (!surface || !gtk_widget_get_mapped(widget_) || !GDK_IS_WAYLAND_WINDOW(surface)) return;
    if (wl_surface* placed = gdk_wayland_window_get_wl_surface(surface)) wl_surface_commit(placed);
}

void LayerPanel::set_clickable(const std::vector<Rect>& areas) {
    clickable_ = areas;
    apply_clickable();
    fresh_.follow(areas);
}

void LayerPanel::apply_clickable() {
    gtk_widget_input_shape_combine_region(widget_, region_of(clickable_).get());
    // The region reaches the compositor with the surface's next frame, which a page at rest
    // would not draw.
    gtk_widget_queue_draw(widget_);
}

void LayerPanel::present() {
    take_keyboard();
    gtk_widget_show(widget_);
}

void LayerPanel::take_keyboard() {
    // The popout takes the keyboard while it is open; once it has it, a press elsewhere may take
    // it away, so one that has it already keeps it as it is.
    if (is_popout_ && !gtk_window_is_active(window_))
        gtk_layer_set_keyboard_mode(window_, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
}

void LayerPanel::withdraw() {
    gtk_layer_set_keyboard_mode(window_, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_widget_hide(widget_);
}

bool LayerPanel::is_visible() const {
    return gtk_widget_get_visible(widget_);
}

}  // namespace pelko::platform
