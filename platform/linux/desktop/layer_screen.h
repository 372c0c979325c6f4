#pragma once

#include "platform/desktop.h"
#include "platform/linux/desktop/foreign_toplevels.h"

namespace pelko::platform {

/// The screen of a Wayland compositor with layers. Wayland keeps other applications to
/// themselves: only a wlroots compositor tells of the frontmost one, and a press on one reaches
/// us only as the popout's loss of the keyboard. Presses on our own windows are reported by them.
class LayerScreen : public Screen {
public:
    explicit LayerScreen(DesktopEvents& events);

    std::vector<Monitor> monitors() const override;
    std::optional<FrontmostApplication> frontmost() const override {
        return toplevels_.frontmost();
    }
    bool is_capturing() const override { return false; }
    /// Wayland has compositors give no name: this is the program at the other end of our
    /// connection.
    std::string window_manager() const override;

private:
    ForeignToplevels toplevels_;
};

/// Whether the compositor that the toolkit would reach offers layers above its windows. It is
/// asked on a connection of its own, so that this may be known before the toolkit starts.
bool compositor_has_layers();

}  // namespace pelko::platform
