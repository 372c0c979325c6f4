/*
 * Answers questions about a Wayland session from the toolkit, the sockets to the compositor and
 * /proc. The screen object passes monitor changes on and works on the toolkit's open display,
 * while the check for layers opens and closes a connection within one call and shares no state
 * with the object.
 */
#include "platform/linux/desktop/layer_screen.h"

#include <gdk/gdkwayland.h>
#include <sys/socket.h>
#include <wayland-client.h>

#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {

LayerScreen::LayerScreen(DesktopEvents& events) {
    // Also when a monitor only moves, which the display's own signals leave unsaid.
    on_signal(gdk_screen_get_default(), "monitors-changed",
              [&events] { events.on_screens_changed(); });
}

std::vector<Monitor> LayerScreen::monitors() const {
    return toolkit_monitors();
}

std::string LayerScreen::window_manager() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_WAYLAND_DISPLAY(display)) return "unknown";
    const int connection = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel reports process 0 for a peer outside our process namespace, which has no entry to
    // read.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return "unknown";
    // The kernel ends this name with a newline, hence the trim, and cuts longer names to 15
    // characters.
    const auto name = files::read(fmt::format("/proc/{}/comm", peer.pid));
    return name ? std::string(text::trim(*name)) : "unknown";
}

bool compositor_has_layers() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return false;
    const Finally disconnect([&] { wl_display_disconnect(display); });
    bool found = false;
    static constexpr wl_registry_listener listener{
        .global =
            [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
                if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
                    *static_cast<bool*>(found) = true;
            },
        .global_remove = [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    // Declared after `disconnect`, so it runs before it: the registry must go while its connection
    // still exists.
    const Finally destroy([&] { wl_registry_destroy(registry); });
    wl_registry_add_listener(registry, &listener, &found);
    // Blocks until the compositor has announced its globals and the listener has run for them;
    // before this, `found` is still false.
    wl_display_roundtrip(display);
    return found;
}

}  // namespace pelko::platform
