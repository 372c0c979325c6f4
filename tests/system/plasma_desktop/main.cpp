// A stand-in for Plasma's desktop under kwin: a window over the whole screen in the desktop's role
// of KDE's protocol of shell surfaces, the one that Plasma's own desktop takes, so that kwin keeps
// it below all other windows and gives it the keyboard at a press on it, as kwin does Plasma's.
// Plasma's desktop is a frameless window, which asks kwin to draw no frame around it. Where kwin
// has a frame to draw (Breeze's, where that is installed), it draws one around every window that
// asks for it, and a toolkit asks for one for each window that draws none itself, so this speaks
// Wayland itself: nothing asks anything for it that Plasma's desktop does not.
// It says on standard output "keyboard" each time it gets the keyboard and "press X Y" at each
// press, with the point of the screen where it was. Usage: pelko-plasma-desktop W H, the size of
// the screen. It says on standard error why it cannot, ending with status 1: outside Wayland, or
// under a compositor without those protocols.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>

namespace {

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};

// The wire form of the protocol of desktop windows, version 1, as far as this uses it.
extern const wl_interface xdg_surface_interface;
extern const wl_interface xdg_toplevel_interface;

const wl_interface* get_xdg_surface_types[] = {&xdg_surface_interface, &wl_surface_interface};
const wl_message wm_base_requests[] = {
    {"destroy", "", no_types},
    {"create_positioner", "n", no_types},
    {"get_xdg_surface", "no", get_xdg_surface_types},
    {"pong", "u", no_types},
};
const wl_message wm_base_events[] = {{"ping", "u", no_types}};
const wl_interface wm_base_interface = {"xdg_wm_base", 1, 4, wm_base_requests, 1, wm_base_events};

const wl_interface* get_toplevel_types[] = {&xdg_toplevel_interface};
const wl_message xdg_surface_requests[] = {
    {"destroy", "", no_types},        {"get_toplevel", "n", get_toplevel_types},
    {"get_popup", "n?oo", no_types},  {"set_window_geometry", "iiii", no_types},
    {"ack_configure", "u", no_types},
};
const wl_message xdg_surface_events[] = {{"configure", "u", no_types}};
const wl_interface xdg_surface_interface = {"xdg_surface",        1, 5,
                                            xdg_surface_requests, 1, xdg_surface_events};

const wl_message toplevel_requests[] = {
    {"destroy", "", no_types},
    {"set_parent", "?o", no_types},
    {"set_title", "s", no_types},
    {"set_app_id", "s", no_types},
};
const wl_message toplevel_events[] = {
    {"configure", "iia", no_types},
    {"close", "", no_types},
};
const wl_interface xdg_toplevel_interface = {"xdg_toplevel",    1, 4,
                                             toplevel_requests, 2, toplevel_events};

enum WmBaseRequest : uint32_t { GetXdgSurface = 2, Pong = 3 };
enum XdgSurfaceRequest : uint32_t { GetToplevel = 1, SetWindowGeometry = 3, AckConfigure = 4 };
enum ToplevelRequest : uint32_t { SetTitle = 2, SetAppId = 3 };

// The wire form of KDE's protocol of shell surfaces, version 1, as far as this uses it.
extern const wl_interface plasma_surface_interface;

const wl_interface* get_surface_types[] = {&plasma_surface_interface, &wl_surface_interface};
const wl_message shell_requests[] = {{"get_surface", "no", get_surface_types}};
const wl_interface shell_interface = {"org_kde_plasma_shell", 1, 1, shell_requests, 0, nullptr};

const wl_interface* set_output_types[] = {&wl_output_interface};
const wl_message plasma_surface_requests[] = {
    {"destroy", "", no_types},
    {"set_output", "o", set_output_types},
    {"set_position", "ii", no_types},
    {"set_role", "u", no_types},
};
const wl_interface plasma_surface_interface = {"org_kde_plasma_surface", 1, 4,
                                               plasma_surface_requests,  0, nullptr};

enum PlasmaSurfaceRequest : uint32_t { SetPosition = 2, SetRole = 3 };
constexpr uint32_t desktop_role = 1;

// The wire form of KDE's protocol of server-side decorations, version 1, by which a window of
// Plasma's tells kwin whether to frame it.
extern const wl_interface decoration_interface;

const wl_interface* create_types[] = {&decoration_interface, &wl_surface_interface};
const wl_message decoration_manager_requests[] = {{"create", "no", create_types}};
const wl_message decoration_manager_events[] = {{"default_mode", "u", no_types}};
const wl_interface decoration_manager_interface = {"org_kde_kwin_server_decoration_manager",
                                                   1,
                                                   1,
                                                   decoration_manager_requests,
                                                   1,
                                                   decoration_manager_events};

const wl_message decoration_requests[] = {
    {"release", "", no_types},
    {"request_mode", "u", no_types},
};
const wl_message decoration_events[] = {{"mode", "u", no_types}};
const wl_interface decoration_interface = {
    "org_kde_kwin_server_decoration", 1, 2, decoration_requests, 1, decoration_events};

enum DecorationRequest : uint32_t { RequestMode = 1 };
/// Neither the window nor kwin draws a frame: what a frameless window of Plasma's asks.
constexpr uint32_t no_decoration = 0;

struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_proxy* wm_base = nullptr;
    wl_proxy* shell = nullptr;
    wl_proxy* decorations = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    const auto bind = [&](auto*& proxy, const wl_interface& wanted) {
        if (!proxy && std::strcmp(interface, wanted.name) == 0)
            proxy = static_cast<std::remove_reference_t<decltype(proxy)>>(
                wl_registry_bind(registry, name, &wanted, 1));
    };
    bind(globals.compositor, wl_compositor_interface);
    bind(globals.shm, wl_shm_interface);
    bind(globals.seat, wl_seat_interface);
    bind(globals.wm_base, wm_base_interface);
    bind(globals.shell, shell_interface);
    bind(globals.decorations, decoration_manager_interface);
}

/// Hands events of that proxy to a listener of protocols that have no header of their own.
template <typename Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)()>(const_cast<Listener*>(&listener)),
                          data);
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

/// What the window is: its surface, and whether the compositor has let it show yet.
struct Desktop {
    wl_surface* surface = nullptr;
    wl_proxy* xdg_surface = nullptr;
    wl_buffer* buffer = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    /// Where the pointer is on the surface, which lies over the whole screen.
    wl_fixed_t pointer_x = 0;
    wl_fixed_t pointer_y = 0;
    bool shown = false;
    bool closed = false;
};

/// Notes where the pointer is on the desktop, to which `data` points.
void follow_pointer(void* data, wl_fixed_t x, wl_fixed_t y) {
    auto& desktop = *static_cast<Desktop*>(data);
    desktop.pointer_x = x;
    desktop.pointer_y = y;
}

/// A buffer of that size in the desktop's one colour, or null where memory for it is missing.
wl_buffer* paint(wl_shm* shm, int width, int height) {
    const int stride = width * 4, size = stride * height;
    const int fd = memfd_create("pelko-plasma-desktop", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    void* pixels = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* pixel = static_cast<uint32_t*>(pixels);
    for (int i = 0; i < width * height; ++i) pixel[i] = 0xff1f5c3d;
    munmap(pixels, size_t(size));
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pelko-plasma-desktop WIDTH HEIGHT\n";
        return 2;
    }
    const int width = std::stoi(argv[1]), height = std::stoi(argv[2]);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::cerr << "pelko-plasma-desktop: no Wayland session\n";
        return 1;
    }
    Globals globals;
    static constexpr wl_registry_listener registry_listener{.global = on_global,
                                                            .global_remove = nullptr};
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.compositor || !globals.shm || !globals.seat || !globals.wm_base) {
        std::cerr << "pelko-plasma-desktop: the compositor lacks the core protocols of windows\n";
        return 1;
    }
    if (!globals.shell) {
        std::cerr << "pelko-plasma-desktop: the compositor has no Plasma shell surfaces\n";
        return 1;
    }

    Desktop desktop;
    desktop.buffer = paint(globals.shm, width, height);
    if (!desktop.buffer) {
        std::cerr << "pelko-plasma-desktop: no memory for a picture of " << width << " × " << height
                  << "\n";
        return 1;
    }

    static constexpr struct {
        void (*ping)(void*, wl_proxy*, uint32_t);
    } wm_base_listener{.ping = [](void*, wl_proxy* wm_base, uint32_t serial) {
        wl_proxy_marshal_flags(wm_base, Pong, nullptr, 1, 0, serial);
    }};
    listen(globals.wm_base, wm_base_listener, nullptr);

    static constexpr wl_keyboard_listener keyboard_listener{
        .keymap = [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); },
        .enter =
            [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
                if (surface == static_cast<Desktop*>(data)->surface) say("keyboard");
            },
        .leave = [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
        .key = [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
        .modifiers = [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
        .repeat_info = nullptr,
    };
    static constexpr wl_pointer_listener pointer_listener{
        .enter = [](void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x,
                    wl_fixed_t y) { follow_pointer(data, x, y); },
        .leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {},
        .motion = [](void* data, wl_pointer*, uint32_t, wl_fixed_t x,
                     wl_fixed_t y) { follow_pointer(data, x, y); },
        .button =
            [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
                if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
                const auto& desktop = *static_cast<Desktop*>(data);
                say("press " + std::to_string(wl_fixed_to_int(desktop.pointer_x)) + " " +
                    std::to_string(wl_fixed_to_int(desktop.pointer_y)));
            },
        .axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
    };
    static constexpr wl_seat_listener seat_listener{
        .capabilities =
            [](void* data, wl_seat* seat, uint32_t capabilities) {
                // A seat gains its pointer when a device for it comes, which may be later.
                auto& desktop = *static_cast<Desktop*>(data);
                const bool pointing = capabilities & WL_SEAT_CAPABILITY_POINTER;
                if (pointing && !desktop.pointer) {
                    desktop.pointer = wl_seat_get_pointer(seat);
                    wl_pointer_add_listener(desktop.pointer, &pointer_listener, data);
                } else if (!pointing && desktop.pointer) {
                    wl_pointer_destroy(std::exchange(desktop.pointer, nullptr));
                }
                const bool typing = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
                if (typing && !desktop.keyboard) {
                    desktop.keyboard = wl_seat_get_keyboard(seat);
                    wl_keyboard_add_listener(desktop.keyboard, &keyboard_listener, data);
                } else if (!typing && desktop.keyboard) {
                    wl_keyboard_destroy(std::exchange(desktop.keyboard, nullptr));
                }
            },
        .name = nullptr,
    };
    wl_seat_add_listener(globals.seat, &seat_listener, &desktop);

    desktop.surface = wl_compositor_create_surface(globals.compositor);
    // The role goes with the surface before it becomes a window, as Plasma's does.
    auto* role = wl_proxy_marshal_flags(globals.shell, 0, &plasma_surface_interface, 1, 0, nullptr,
                                        desktop.surface);
    wl_proxy_marshal_flags(role, SetRole, nullptr, 1, 0, desktop_role);
    wl_proxy_marshal_flags(role, SetPosition, nullptr, 1, 0, 0, 0);

    desktop.xdg_surface = wl_proxy_marshal_flags(
        globals.wm_base, GetXdgSurface, &xdg_surface_interface, 1, 0, nullptr, desktop.surface);
    auto* toplevel = wl_proxy_marshal_flags(desktop.xdg_surface, GetToplevel,
                                            &xdg_toplevel_interface, 1, 0, nullptr);
    wl_proxy_marshal_flags(toplevel, SetTitle, nullptr, 1, 0, "Desktop");
    wl_proxy_marshal_flags(toplevel, SetAppId, nullptr, 1, 0, "pelko-plasma-desktop");
    // A compositor without the protocol has no decorations to offer either.
    if (globals.decorations) {
        auto* decoration = wl_proxy_marshal_flags(globals.decorations, 0, &decoration_interface, 1,
                                                  0, nullptr, desktop.surface);
        wl_proxy_marshal_flags(decoration, RequestMode, nullptr, 1, 0, no_decoration);
    }

    static constexpr struct {
        void (*configure)(void*, wl_proxy*, uint32_t);
    } xdg_surface_listener{.configure = [](void* data, wl_proxy* xdg_surface, uint32_t serial) {
        auto& desktop = *static_cast<Desktop*>(data);
        wl_proxy_marshal_flags(xdg_surface, AckConfigure, nullptr, 1, 0, serial);
        if (desktop.shown) return;
        desktop.shown = true;
        // The desktop keeps the size of the screen, whatever size kwin offers first.
        wl_surface_attach(desktop.surface, desktop.buffer, 0, 0);
        wl_surface_damage(desktop.surface, 0, 0, INT32_MAX, INT32_MAX);
        wl_surface_commit(desktop.surface);
    }};
    listen(desktop.xdg_surface, xdg_surface_listener, &desktop);
    static constexpr struct {
        void (*configure)(void*, wl_proxy*, int32_t, int32_t, wl_array*);
        void (*close)(void*, wl_proxy*);
    } toplevel_listener{
        .configure = [](void*, wl_proxy*, int32_t, int32_t, wl_array*) {},
        .close = [](void* data, wl_proxy*) { static_cast<Desktop*>(data)->closed = true; },
    };
    listen(toplevel, toplevel_listener, &desktop);
    wl_proxy_marshal_flags(desktop.xdg_surface, SetWindowGeometry, nullptr, 1, 0, 0, 0, width,
                           height);
    // The first commit, with nothing to show, asks the compositor for the window's first state.
    wl_surface_commit(desktop.surface);

    while (!desktop.closed) {
        if (wl_display_dispatch(display) < 0) {
            std::cerr << "pelko-plasma-desktop: the compositor ended the connection: "
                      << std::strerror(wl_display_get_error(display)) << "\n";
            return 1;
        }
    }
    wl_display_disconnect(display);
    return 0;
}
