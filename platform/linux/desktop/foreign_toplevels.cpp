/*
 * Tracks the windows that a wlroots compositor reports and answers which application is in front.
 * The registry leads to the manager, the manager announces each window, and that window's own
 * events fill its `Toplevel` until it closes. Events come in as the display's queue is dispatched,
 * so `frontmost` reads only what has arrived by then and asks the compositor nothing. The tables
 * describe the protocol to libwayland, which finds messages by their position.
 */
#include "platform/linux/desktop/foreign_toplevels.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {
namespace {

// The wire form of the wlroots protocol of foreign toplevels, version 3.
extern const wl_interface handle_interface;

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface* handle_types[] = {&handle_interface};
const wl_interface* seat_types[] = {&wl_seat_interface};
const wl_interface* output_types[] = {&wl_output_interface};
const wl_interface* rectangle_types[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};

// In a signature, a leading digit is the version that brought the message, o is an object, n a new
// object, and ? lets the argument after it be null.
const wl_message manager_requests[] = {{"stop", "", no_types}};
const wl_message manager_events[] = {{"toplevel", "n", handle_types}, {"finished", "", no_types}};
const wl_interface manager_interface = {
    "zwlr_foreign_toplevel_manager_v1", 3, 1, manager_requests, 2, manager_events};

// The position of an entry is its opcode, so the order must stay the protocol's: destroy is the
// eighth entry, hence `handle_destroy` is 7.
const wl_message handle_requests[] = {
    {"set_maximized", "", no_types},
    {"unset_maximized", "", no_types},
    {"set_minimized", "", no_types},
    {"unset_minimized", "", no_types},
    {"activate", "o", seat_types},
    {"close", "", no_types},
    {"set_rectangle", "oiiii", rectangle_types},
    {"destroy", "", no_types},
    {"set_fullscreen", "2?o", output_types},
    {"unset_fullscreen", "2", no_types},
};
const wl_message handle_events[] = {
    {"title", "s", no_types},
    {"app_id", "s", no_types},
    {"output_enter", "o", output_types},
    {"output_leave", "o", output_types},
    {"state", "a", no_types},
    {"done", "", no_types},
    {"closed", "", no_types},
    {"parent", "3?o", handle_types},
};
const wl_interface handle_interface = {
    "zwlr_foreign_toplevel_handle_v1", 3, 10, handle_requests, 8, handle_events};

constexpr uint32_t handle_destroy = 7;
constexpr uint32_t state_activated = 2;
constexpr uint32_t state_fullscreen = 3;

using Toplevel = ForeignToplevels::Toplevel;

struct ManagerListener {
    void (*toplevel)(void* self, wl_proxy* manager, wl_proxy* handle);
    void (*finished)(void* self, wl_proxy* manager);
};

// libwayland treats a listener as an array of function pointers indexed by event opcode, so the
// members keep the order of `handle_events`. None may be null: an event without a handler aborts
// the program.
struct HandleListener {
    void (*title)(void*, wl_proxy*, const char*);
    void (*app_id)(void* toplevel, wl_proxy*, const char* id);
    void (*output_enter)(void* toplevel, wl_proxy*, wl_proxy* output);
    void (*output_leave)(void* toplevel, wl_proxy*, wl_proxy* output);
    void (*state)(void* toplevel, wl_proxy*, wl_array* states);
    void (*done)(void*, wl_proxy*);
    void (*closed)(void* toplevels, wl_proxy* handle);
    void (*parent)(void*, wl_proxy*, wl_proxy*);
};

// The flag frees the proxy as the request is sent, so the handle must not be used afterwards.
void destroy_handle(wl_proxy* handle) {
    wl_proxy_marshal_flags(handle, handle_destroy, nullptr, wl_proxy_get_version(handle),
                           WL_MARSHAL_FLAG_DESTROY);
}

// Matches by the address of GDK's own wl_output; an output that GDK has no monitor for gives
// nothing.
std::optional<Rect> frame_of_output(void* output) {
    GdkDisplay* display = gdk_display_get_default();
    for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, index);
        if (gdk_wayland_monitor_get_wl_output(monitor) != output) continue;
        GdkRectangle frame{};
        gdk_monitor_get_geometry(monitor, &frame);
        return from_toolkit(frame);
    }
    return std::nullopt;
}

}  // namespace

ForeignToplevels::ForeignToplevels() {
    GdkDisplay* display = gdk_display_get_default();
    // On X11 `registry_` stays null, no event comes, and `frontmost` finds an empty map.
    if (!GDK_IS_WAYLAND_DISPLAY(display)) return;
    static constexpr wl_registry_listener listener{
        .global = &ForeignToplevels::on_global,
        .global_remove = [](void*, wl_registry*, uint32_t) {},
    };
    registry_ = wl_display_get_registry(gdk_wayland_display_get_wl_display(display));
    wl_registry_add_listener(registry_, &listener, this);
}

ForeignToplevels::~ForeignToplevels() {
    // The handles' listeners point into `toplevels_`, which is freed once this body ends, so the
    // handles go before that.
    for (const auto& [handle, _] : toplevels_) destroy_handle(handle);
    if (manager_) wl_proxy_destroy(manager_);
    if (registry_) wl_registry_destroy(registry_);
}

void ForeignToplevels::on_global(void* self, wl_registry* registry, uint32_t name,
                                 const char* interface, uint32_t version) {
    auto& toplevels = *static_cast<ForeignToplevels*>(self);
    if (toplevels.manager_ || std::strcmp(interface, manager_interface.name) != 0) return;
    static constexpr ManagerListener listener{
        .toplevel = [](void* self, wl_proxy*,
                       wl_proxy* handle) { static_cast<ForeignToplevels*>(self)->watch(handle); },
        .finished =
            [](void* self, wl_proxy* manager) {
                auto& toplevels = *static_cast<ForeignToplevels*>(self);
                wl_proxy_destroy(manager);
                // Without this the destructor would destroy the manager a second time. Windows
                // already known stay until they are closed.
                toplevels.manager_ = nullptr;
            },
    };
    // The tables go up to version 3, and a client may not bind above what is offered: an offer of
    // 4 binds 3, an offer of 2 binds 2.
    toplevels.manager_ = static_cast<wl_proxy*>(
        wl_registry_bind(registry, name, &manager_interface, std::min(version, 3u)));
    wl_proxy_add_listener(toplevels.manager_, (void (**)()) & listener, self);
}

void ForeignToplevels::watch(wl_proxy* handle) {
    static constexpr HandleListener listener{
        .title = [](void*, wl_proxy*, const char*) {},
        .app_id = [](void* toplevel, wl_proxy*,
                     const char* id) { static_cast<Toplevel*>(toplevel)->app_id = id; },
        .output_enter =
            [](void* toplevel, wl_proxy*, wl_proxy* output) {
                static_cast<Toplevel*>(toplevel)->outputs.push_back(output);
            },
        .output_leave =
            [](void* toplevel, wl_proxy*, wl_proxy* output) {
                std::erase(static_cast<Toplevel*>(toplevel)->outputs, output);
            },
        .state =
            [](void* toplevel, wl_proxy*, wl_array* states) {
                // A wl_array gives its size in bytes: 8 bytes hold two states.
                const std::span values(static_cast<const uint32_t*>(states->data),
                                       states->size / sizeof(uint32_t));
                auto& state = *static_cast<Toplevel*>(toplevel);
                const auto has = [&](uint32_t value) {
                    return std::ranges::find(values, value) != values.end();
                };
                // Each event carries the whole set of states, so a value that is absent clears its
                // flag.
                state.activated = has(state_activated);
                state.fullscreen = has(state_fullscreen);
            },
        .done = [](void*, wl_proxy*) {},
        .closed = [](void* toplevel,
                     wl_proxy* handle) { static_cast<Toplevel*>(toplevel)->owner->forget(handle); },
        .parent = [](void*, wl_proxy*, wl_proxy*) {},
    };
    // The listener keeps this address, which holds while the map changes around it because the
    // `Toplevel` has its own heap allocation.
    auto& toplevel =
        *toplevels_.emplace(handle, std::make_unique<Toplevel>(Toplevel{.owner = this}))
             .first->second;
    wl_proxy_add_listener(handle, (void (**)()) & listener, &toplevel);
}

void ForeignToplevels::forget(wl_proxy* handle) {
    destroy_handle(handle);
    // Frees the `Toplevel` whose closed event is being handled, so that handler may touch nothing
    // of it after the call.
    toplevels_.erase(handle);
}

std::optional<FrontmostApplication> ForeignToplevels::frontmost() const {
    for (const auto& [_, toplevel] : toplevels_) {
        if (!toplevel->activated) continue;
        // A window that is not full screen leaves this list empty, though the optional still holds
        // a value.
        std::optional<std::vector<Rect>> windows = std::vector<Rect>{};
        if (toplevel->fullscreen) {
            for (void* output : toplevel->outputs) {
                // A full screen window on two monitors gives two frames; an output without a known
                // monitor is skipped.
                if (const auto frame = frame_of_output(output)) windows->push_back(*frame);
            }
        }
        return FrontmostApplication{.name = toplevel->app_id, .windows = std::move(windows)};
    }
    return std::nullopt;
}

}  // namespace pelko::platform
