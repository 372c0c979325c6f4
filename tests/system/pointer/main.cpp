// Moves and presses a pointer of its own in a Wayland session, as its standard input says, one
// command a line, until that ends:
//   move X Y      the pointer to that point of the screens, which are W × H together
//   press | release | click     the left button
// Usage: pelko-pointer W H. It needs a compositor with virtual pointers (sway and other wlroots
// ones), and says so on standard error, ending with status 1, where there is none.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The wire form of the wlroots protocol of virtual pointers, version 1.
extern const wl_interface pointer_interface;

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface* create_types[] = {&wl_seat_interface, &pointer_interface};

const wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", no_types},
};
const wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                        pointer_requests,          0, nullptr};

enum Request : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, Destroy = 8 };

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    if (!globals.seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        globals.seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (!globals.manager && std::strcmp(interface, manager_interface.name) == 0) {
        globals.manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &manager_interface, 1));
    }
}

uint32_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pelko-pointer WIDTH HEIGHT\n";
        return 2;
    }
    const uint32_t width = std::stoul(argv[1]), height = std::stoul(argv[2]);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::cerr << "pelko-pointer: no Wayland session\n";
        return 1;
    }
    Globals globals;
    static constexpr wl_registry_listener listener{.global = on_global, .global_remove = nullptr};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager || !globals.seat) {
        std::cerr << "pelko-pointer: the compositor offers no virtual pointers\n";
        return 1;
    }
    auto* pointer =
        wl_proxy_marshal_flags(globals.manager, 0, &pointer_interface, 1, 0, globals.seat, nullptr);
    const auto button = [&](bool down) {
        wl_proxy_marshal_flags(pointer, Button, nullptr, 1, 0, now_ms(), BTN_LEFT,
                               uint32_t(down ? 1 : 0));
        wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
    };
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            uint32_t x = 0, y = 0;
            words >> x >> y;
            wl_proxy_marshal_flags(pointer, MotionAbsolute, nullptr, 1, 0, now_ms(), x, y, width,
                                   height);
            wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
        } else if (command == "press" || command == "click") {
            button(true);
        }
        if (command == "release" || command == "click") button(false);
        wl_display_roundtrip(display);
        std::cout << "done\n" << std::flush;
    }
    wl_proxy_marshal_flags(pointer, Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
