// A stand-in for Plasma's desktop under kwin: a window over the whole screen in the desktop's role
// of KDE's protocol of shell surfaces, the one that Plasma's own desktop takes, so that kwin keeps
// it below all other windows and gives it the keyboard at a press on it, as kwin does Plasma's.
// It says on standard output "keyboard" each time it gets the keyboard and "press" at each press.
// Usage: pelko-plasma-desktop W H, the size of the screen. It says on standard error why it
// cannot, ending with status 1: outside Wayland, or under a compositor without that protocol.

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The wire form of KDE's protocol of shell surfaces, version 1, as far as this uses it.
const wl_interface* no_types[] = {nullptr, nullptr};

extern const wl_interface surface_interface;

const wl_interface* get_surface_types[] = {&surface_interface, &wl_surface_interface};
const wl_message shell_requests[] = {{"get_surface", "no", get_surface_types}};
const wl_interface shell_interface = {"org_kde_plasma_shell", 1, 1, shell_requests, 0, nullptr};

const wl_interface* set_output_types[] = {&wl_output_interface};
const wl_message surface_requests[] = {
    {"destroy", "", no_types},
    {"set_output", "o", set_output_types},
    {"set_position", "ii", no_types},
    {"set_role", "u", no_types},
};
const wl_interface surface_interface = {"org_kde_plasma_surface", 1, 4,
                                        surface_requests,         0, nullptr};

enum SurfaceRequest : uint32_t { SetPosition = 2, SetRole = 3 };
constexpr uint32_t desktop_role = 1;

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& shell = *static_cast<wl_proxy**>(data);
    if (!shell && std::strcmp(interface, shell_interface.name) == 0)
        shell = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &shell_interface, 1));
}

/// The compositor's shell protocol, asked on a queue of our own, which the toolkit never reads.
wl_proxy* find_shell(wl_display* display) {
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_proxy* shell = nullptr;
    static constexpr wl_registry_listener listener{.global = on_global, .global_remove = nullptr};
    wl_registry_add_listener(registry, &listener, &shell);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    // The shell makes no events at this version, so it may stay on a queue that nobody reads.
    return shell;
}

void say(const char* line) {
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pelko-plasma-desktop WIDTH HEIGHT\n";
        return 2;
    }
    const int width = std::stoi(argv[1]), height = std::stoi(argv[2]);
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "pelko-plasma-desktop: no Wayland session\n";
        return 1;
    }
    wl_proxy* shell = find_shell(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
    if (!shell) {
        std::cerr << "pelko-plasma-desktop: the compositor has no Plasma shell surfaces\n";
        return 1;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Desktop");
    gtk_window_set_decorated(GTK_WINDOW(window), false);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_set_app_paintable(window, true);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cairo, void*) {
                         cairo_set_source_rgb(cairo, 0.12, 0.36, 0.24);
                         cairo_paint(cairo);
                         return gboolean(true);
                     }),
                     nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, void*) {
                         say("keyboard");
                         return gboolean(false);
                     }),
                     nullptr);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, void*) {
                         say("press");
                         return gboolean(true);
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // The role goes with the surface before the toolkit makes it a window, as Plasma's does.
    gtk_widget_realize(window);
    wl_surface* surface = gdk_wayland_window_get_wl_surface(gtk_widget_get_window(window));
    auto* role = wl_proxy_marshal_flags(shell, 0, &surface_interface, 1, 0, nullptr, surface);
    wl_proxy_marshal_flags(role, SetRole, nullptr, 1, 0, desktop_role);
    wl_proxy_marshal_flags(role, SetPosition, nullptr, 1, 0, 0, 0);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
