#include "platform/linux/desktop/toolkit_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/channel.h"
#include "platform/linux/desktop/activation.h"

namespace pelko::platform {
namespace {

/// A window manager gives the focus only to a request that is newer than the user's last input.
guint32 present_time(GtkWindow* window) {
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return GDK_IS_X11_WINDOW(surface) ? gdk_x11_get_server_time(surface) : GDK_CURRENT_TIME;
}

/// What a window manager may add above a window for its title, which the screen must hold too.
constexpr int title_bar_room = 48;
/// What is kept for the window manager's frame around a window before the frame is known.
constexpr Size frame_room = {0, title_bar_room};

/// The room that `monitor` leaves windows, or nothing where it tells none.
std::optional<GdkRectangle> work_area(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle room{};
    gdk_monitor_get_workarea(monitor, &room);
    if (room.width <= 0 || room.height <= 0) return std::nullopt;
    return room;
}

/// The screen that a new window most likely opens on. X11 window managers open it where the
/// pointer is; a Wayland compositor tells no application where that is.
GdkMonitor* likely_monitor(GdkDisplay* display) {
    if (GDK_IS_X11_DISPLAY(display)) {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                                nullptr, &x, &y);
        if (GdkMonitor* under_pointer = gdk_display_get_monitor_at_point(display, x, y))
            return under_pointer;
    }
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

/// The size asked for, made smaller where `room` has less of it with `frame` around it. A window
/// manager lets a window that is taller than the screen open with its top, and the title bar there,
/// out of reach, and a tiling compositor cuts off what its tile has no room for.
Size fitting_size(Size wanted, const std::optional<GdkRectangle>& room, Size frame = frame_room) {
    if (!room) return wanted;
    return {std::min(wanted.width, std::max(room->width - frame.width, 1)),
            std::min(wanted.height, std::max(room->height - frame.height, 1))};
}

/// What the window manager draws around a window that has opened: an X11 one tells, and a window
/// that the user made as large as the room is to keep that size. Elsewhere it is guessed.
Size frame_around(GdkWindow* surface) {
    if (!GDK_IS_X11_WINDOW(surface)) return frame_room;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    return {std::max(frame.width - gdk_window_get_width(surface), 0),
            std::max(frame.height - gdk_window_get_height(surface), 0)};
}

void ask_for_folder(GtkWindow* parent, const std::string& title, const std::optional<Path>& start,
                    std::shared_ptr<Promise<Path>> choice) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    // Without a folder to start in, the chooser would open on the files used lately, which a new
    // user has none of.
    const Path folder = start.value_or(Path(g_get_home_dir()));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    on_signal(dialog, "response", [dialog, choice](int response) {
        const std::string folder =
            take_text(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (response == GTK_RESPONSE_ACCEPT && !folder.empty()) choice->fulfil(folder);
        g_object_unref(dialog);  // Drops the promise too, which answers a refusal.
    });
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), true);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

ToolkitWindow::ToolkitWindow(WebContext& web, const WindowOptions& options, WindowEvents& events)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      view_(web.create_view(options, events)),
      minimum_size_(options.minimum_size) {
    gtk_window_set_title(window_, options.title.c_str());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    const auto room = work_area(likely_monitor(display));
    const Size size = fitting_size(options.size, room);
    gtk_window_set_default_size(window_, size.width, size.height);
    hold_at_least(room, frame_room);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    on_signal(window_, "delete-event", [&events](GdkEvent*) {
        events.on_close_request();
        return true;
    });
    // The screen that the window opens on is known only once it has: where that is another one
    // than guessed, and smaller, the window is made to fit it then, each time it opens.
    if (options.role == WindowRole::Main) {
        on_signal(window_, "map-event", [this](GdkEvent*) {
            fit_on_its_screen();
            return false;
        });
    }
    on_signal(window_, "window-state-event", [this](GdkEventWindowState* event) {
        fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        return false;
    });
}

void ToolkitWindow::hold_at_least(const std::optional<GdkRectangle>& room, Size frame) {
    const Size least = fitting_size(minimum_size_, room, frame);
    gtk_widget_set_size_request(GTK_WIDGET(view_), least.width, least.height);
}

void ToolkitWindow::fit_on_its_screen() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    const auto room = work_area(gdk_display_get_monitor_at_window(display, surface));
    if (!room) return;
    const Size frame = frame_around(surface);
    // The least size first, which a window may not be made smaller than.
    hold_at_least(room, frame);
    // The window manager sizes these to the screen itself, and keeps the user's size for later.
    if (gtk_window_is_maximized(window_) || fullscreen_) return;
    Size size{};
    gtk_window_get_size(window_, &size.width, &size.height);
    const Size fitting = fitting_size(size, room, frame);
    if (fitting.width < size.width || fitting.height < size.height)
        gtk_window_resize(window_, fitting.width, fitting.height);
}

ToolkitWindow::~ToolkitWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void ToolkitWindow::show() {
    on_event_loop([this] { activate(); });
}

void ToolkitWindow::activate() {
    gtk_window_deiconify(window_);
    pass_token(window_);
    gtk_window_present_with_time(window_, present_time(window_));
}

void ToolkitWindow::hide() {
    on_event_loop([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

void ToolkitWindow::leave_fullscreen() {
    on_event_loop([this] { gtk_window_unfullscreen(window_); });
}

void ToolkitWindow::start_dragging() {
    on_event_loop([this] {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    });
}

void ToolkitWindow::refresh_pointer() {
    on_event_loop([this] {
        GtkWidget* view = GTK_WIDGET(view_);
        GdkWindow* surface = gtk_widget_get_window(view);
        if (!surface || !gtk_widget_get_mapped(view)) return;
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
        double x = 0, y = 0;
        GdkModifierType buttons{};
        gdk_window_get_device_position_double(surface, pointer, &x, &y, &buttons);
        if (x < 0 || y < 0 || x >= gdk_window_get_width(surface) ||
            y >= gdk_window_get_height(surface)) {
            return;
        }
        // The web view asks its page for the tooltip of what lies under the pointer only when
        // the pointer moves, so it is told of a move to where the pointer already is.
        GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
        motion->motion.window = GDK_WINDOW(g_object_ref(surface));
        motion->motion.send_event = true;
        motion->motion.time = GDK_CURRENT_TIME;
        motion->motion.x = x;
        motion->motion.y = y;
        motion->motion.state = buttons;
        int root_x = 0, root_y = 0;
        gdk_window_get_root_coords(surface, int(x), int(y), &root_x, &root_y);
        motion->motion.x_root = root_x;
        motion->motion.y_root = root_y;
        gdk_event_set_device(motion, pointer);
        gtk_widget_event(view, motion);
        gdk_event_free(motion);
    });
}

void ToolkitWindow::post_message(std::string text) {
    on_event_loop([this, text = std::move(text)] { post_to_page(view_, text); });
}

std::optional<Path> ToolkitWindow::pick_folder(std::string title, std::optional<Path> start) {
    auto choice = std::make_shared<Promise<Path>>();
    auto chosen = choice->future();
    on_event_loop([this, title = std::move(title), start = std::move(start),
                   choice = std::move(choice)] { ask_for_folder(window_, title, start, choice); });
    return chosen.wait();
}

}  // namespace pelko::platform
