// Moves and presses a pointer of its own in a Wayland session, as its standard input says, one
// command a line, until that ends:
//   move X Y      the pointer to that point of the screens, which are W × H together
//   press | release | click     the left button
//   key CODE down|up   a key of the keyboard, by its code in <linux/input-event-codes.h>; only
//                      with fake input, whose keys reach the compositor's own shortcuts too
// Usage: pelko-pointer W H. It needs a compositor with virtual pointers (sway and other wlroots
// ones) or with fake input (KDE Plasma's kwin, which offers it to every client only where its
// permission checks are off), and says so on standard error, ending with status 1, where there is
// neither, or where a key is asked of virtual pointers.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The wire form of the wlroots protocol of virtual pointers, version 1.
extern const wl_interface pointer_interface;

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

enum PointerRequest : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, Destroy = 8 };

// The wire form of kwin's protocol of fake input: version 3 moves to a point, version 4 presses
// keys.
const wl_message fake_input_requests[] = {
    {"authenticate", "ss", no_types},  {"pointer_motion", "ff", no_types},
    {"button", "uu", no_types},        {"axis", "uf", no_types},
    {"touch_down", "2uff", no_types},  {"touch_motion", "2uff", no_types},
    {"touch_up", "2u", no_types},      {"touch_cancel", "2", no_types},
    {"touch_frame", "2", no_types},    {"pointer_motion_absolute", "3ff", no_types},
    {"keyboard_key", "4uu", no_types},
};
const wl_interface fake_input_interface = {"org_kde_kwin_fake_input", 4, 11,
                                           fake_input_requests,       0, nullptr};

enum FakeInputRequest : uint32_t {
    Authenticate = 0,
    FakeButton = 2,
    FakeMotionAbsolute = 9,
    FakeKey = 10
};

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* fake_input = nullptr;
    uint32_t fake_input_version = 0;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    const auto bind = [&](const wl_interface& wanted) {
        return wl_registry_bind(registry, name, &wanted, 1);
    };
    if (!globals.seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        globals.seat = static_cast<wl_seat*>(bind(wl_seat_interface));
    } else if (!globals.manager && std::strcmp(interface, manager_interface.name) == 0) {
        globals.manager = static_cast<wl_proxy*>(bind(manager_interface));
    } else if (!globals.fake_input && std::strcmp(interface, fake_input_interface.name) == 0 &&
               version >= 3) {
        globals.fake_input_version = std::min(version, uint32_t(fake_input_interface.version));
        globals.fake_input = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &fake_input_interface, globals.fake_input_version));
    }
}

uint32_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/// What drives the pointer, through one protocol or the other.
class Driver {
public:
    virtual ~Driver() = default;
    virtual void move(uint32_t x, uint32_t y) = 0;
    virtual void button(bool down) = 0;
    /// False where the protocol has no keys.
    virtual bool key(uint32_t code, bool down) = 0;
};

class VirtualPointer : public Driver {
public:
    VirtualPointer(const Globals& globals, uint32_t width, uint32_t height)
        : pointer_(wl_proxy_marshal_flags(globals.manager, 0, &pointer_interface, 1, 0,
                                          globals.seat, nullptr)),
          width_(width),
          height_(height) {}
    ~VirtualPointer() override {
        wl_proxy_marshal_flags(pointer_, Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    }

    void move(uint32_t x, uint32_t y) override {
        wl_proxy_marshal_flags(pointer_, MotionAbsolute, nullptr, 1, 0, now_ms(), x, y, width_,
                               height_);
        wl_proxy_marshal_flags(pointer_, Frame, nullptr, 1, 0);
    }
    void button(bool down) override {
        wl_proxy_marshal_flags(pointer_, Button, nullptr, 1, 0, now_ms(), BTN_LEFT,
                               uint32_t(down ? 1 : 0));
        wl_proxy_marshal_flags(pointer_, Frame, nullptr, 1, 0);
    }
    bool key(uint32_t, bool) override { return false; }

private:
    wl_proxy* const pointer_;
    const uint32_t width_, height_;
};

class FakeInput : public Driver {
public:
    FakeInput(wl_proxy* fake_input, uint32_t version) : fake_input_(fake_input), version_(version) {
        wl_proxy_marshal_flags(fake_input_, Authenticate, nullptr, 1, 0, "Pelko's tests",
                               "to press where a user would");
    }

    void move(uint32_t x, uint32_t y) override {
        wl_proxy_marshal_flags(fake_input_, FakeMotionAbsolute, nullptr, 1, 0,
                               wl_fixed_from_int(int(x)), wl_fixed_from_int(int(y)));
    }
    void button(bool down) override {
        wl_proxy_marshal_flags(fake_input_, FakeButton, nullptr, 1, 0, BTN_LEFT,
                               uint32_t(down ? 1 : 0));
    }
    bool key(uint32_t code, bool down) override {
        if (version_ < 4) return false;
        wl_proxy_marshal_flags(fake_input_, FakeKey, nullptr, 1, 0, code, uint32_t(down ? 1 : 0));
        return true;
    }

private:
    wl_proxy* const fake_input_;
    const uint32_t version_;
};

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
    std::unique_ptr<Driver> pointer;
    if (globals.manager && globals.seat)
        pointer = std::make_unique<VirtualPointer>(globals, width, height);
    else if (globals.fake_input)
        pointer = std::make_unique<FakeInput>(globals.fake_input, globals.fake_input_version);
    if (!pointer) {
        std::cerr << "pelko-pointer: the compositor offers neither virtual pointers nor fake "
                     "input\n";
        return 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            uint32_t x = 0, y = 0;
            words >> x >> y;
            pointer->move(x, y);
        } else if (command == "press" || command == "click") {
            pointer->button(true);
        }
        if (command == "release" || command == "click") pointer->button(false);
        if (command == "key") {
            uint32_t code = 0;
            std::string state;
            words >> code >> state;
            if (!pointer->key(code, state == "down")) {
                std::cerr << "pelko-pointer: the compositor's protocol has no keys\n";
                return 1;
            }
        }
        wl_display_roundtrip(display);
        std::cout << "done\n" << std::flush;
    }
    pointer.reset();
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
