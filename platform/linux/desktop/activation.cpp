#include "platform/linux/desktop/activation.h"

#include <chrono>
#include <cstdlib>
#include <utility>

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

/// A token stands for the one request that it came with, which is served at once; one that no
/// window took must not stand for a later request.
constexpr auto token_lifetime = 5s;

uint32_t noted_time = 0;
bool shortcut_held = false;
/// While the shortcut's key is down, the window that last asked for the keyboard; null once the
/// window is gone.
GtkWindow* asking = nullptr;
std::string noted_token;
std::chrono::steady_clock::time_point token_noted_at;

/// X server times wrap around after 49 days, so the later of two is the one less than half the
/// range ahead.
bool is_later(uint32_t time, uint32_t than) {
    return than == 0 || (time != 0 && time - than < UINT32_C(1) << 31);
}

void ask_for_keyboard(GtkWindow* window, uint32_t time) {
    // The page inside takes the keys once the window has them.
    if (GtkWidget* page = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_grab_focus(page);
    gtk_window_present_with_time(window, time);
}

void follow_asking(GtkWindow* window) {
    if (asking == window) return;
    if (asking) g_object_remove_weak_pointer(G_OBJECT(asking), reinterpret_cast<void**>(&asking));
    asking = window;
    if (asking) g_object_add_weak_pointer(G_OBJECT(asking), reinterpret_cast<void**>(&asking));
}

/// Whether the X server sends the window's keys to it, or to a window inside it.
bool holds_input_focus(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!GDK_IS_X11_WINDOW(surface)) return true;
    Display* display = GDK_WINDOW_XDISPLAY(surface);
    const Window ours = GDK_WINDOW_XID(surface);
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    while (focus != None && focus != PointerRoot && focus != ours) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return focus == ours;
}

void note_user_time(uint32_t time) {
    if (is_later(time, noted_time)) noted_time = time;
}

}  // namespace

void note_shortcut_pressed(uint32_t time) {
    note_user_time(time);
    shortcut_held = true;
}

void note_activation_token(std::string token) {
    // On Wayland the panels are layers, which take the keyboard without one.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    noted_token = std::move(token);
    token_noted_at = std::chrono::steady_clock::now();
}

void pass_token(GtkWindow* window) {
    const std::string token = std::exchange(noted_token, "");
    if (token.empty() || std::chrono::steady_clock::now() - token_noted_at > token_lifetime) return;
    // The window manager activates a window that takes a launcher's token at the time that the
    // token stands for: the launcher saw the user's key, we did not.
    gtk_widget_realize(GTK_WIDGET(window));
    gtk_window_set_startup_id(window, token.c_str());
}

std::string launch_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* token = std::getenv(name);
        if (token && *token) return token;
    }
    // The toolkit takes the startup notification id out of the environment as it starts.
    GdkDisplay* display = gdk_display_get_default();
    const char* token = GDK_IS_X11_DISPLAY(display)
                            ? gdk_x11_display_get_startup_notification_id(display)
                            : nullptr;
    return token ? token : "";
}

void give_keyboard(GtkWindow* window) {
    pass_token(window);
    // One that knows no token gives the keyboard to a request as new as the user's last input, and
    // one that does refuses an older one quietly to a window in front.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    uint32_t time = noted_time;
    // The toolkit notes the time of every press and key on our own windows, the edge tab's too.
    if (GDK_IS_X11_WINDOW(surface)) {
        const uint32_t pressed = gdk_x11_display_get_user_time(gdk_window_get_display(surface));
        if (is_later(pressed, time)) time = pressed;
    }
    ask_for_keyboard(window, time);
    if (shortcut_held) follow_asking(window);
}

void forget_shortcut_held() {
    shortcut_held = false;
    follow_asking(nullptr);
}

void note_shortcut_released(uint32_t time) {
    note_user_time(time);
    GtkWindow* window = asking;
    forget_shortcut_held();
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    const bool holds = holds_input_focus(window);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (!holds) ask_for_keyboard(window, time);
}

}  // namespace pelko::platform
