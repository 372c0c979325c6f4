#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/panels.h"

struct wl_proxy;
struct wl_registry;

namespace pelko::platform {

/// The windows of every application, as a wlroots compositor (sway, Hyprland, and others) tells
/// them to a client of the toolkit's Wayland display: their application's id, whether each is
/// the active one, full screen, and on which monitors. Other compositors tell nothing.
class ForeignToplevels {
public:
    ForeignToplevels();
    ForeignToplevels(const ForeignToplevels&) = delete;
    ~ForeignToplevels();

    /// The application of the active window, where the compositor tells: its name is its
    /// application id, and its windows are known only when full screen, as the frames of their
    /// monitors. Nothing while the compositor tells nothing, or no window is active.
    std::optional<FrontmostApplication> frontmost() const;

    struct Toplevel {
        ForeignToplevels* owner;
        std::string app_id;
        bool activated = false;
        bool fullscreen = false;
        std::vector<void*> outputs;
    };

private:
    static void on_global(void* self, wl_registry* registry, uint32_t name, const char* interface,
                          uint32_t version);
    void watch(wl_proxy* handle);
    void forget(wl_proxy* handle);

    wl_registry* registry_ = nullptr;
    wl_proxy* manager_ = nullptr;
    std::map<wl_proxy*, std::unique_ptr<Toplevel>> toplevels_;
};

}  // namespace pelko::platform
