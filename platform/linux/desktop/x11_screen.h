#pragma once

#include "platform/desktop.h"
#include "platform/linux/desktop/toolkit_panels.h"
#include "platform/linux/desktop/x11_events.h"

namespace pelko::platform {

/// The X screen. It reports presses, monitors and workspaces as they change, and polls nothing.
class X11Screen : public Screen {
public:
    explicit X11Screen(DesktopEvents& events);

    std::vector<Monitor> monitors() const override { return toolkit_monitors(); }
    std::optional<FrontmostApplication> frontmost() const override;
    std::string window_manager() const override;
    bool is_capturing() const override { return false; }

private:
    void on_event(const _XEvent& event);

    DesktopEvents& events_;
    int input_extension_ = 0;
    X11EventTap tap_;
};

}  // namespace pelko::platform
