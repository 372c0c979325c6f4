#pragma once

#include <functional>

#include "platform/linux/desktop/fresh_painting.h"
#include "platform/linux/desktop/toolkit_panels.h"
#include "platform/linux/desktop/toolkit_window.h"

namespace pelko::platform {

/// A panel on a Wayland compositor that has layers above its windows: a surface of the overlay
/// layer, on every workspace, which the compositor neither lists, moves nor resizes. Wayland
/// composites always, so what its page leaves transparent shows the windows below.
class LayerPanel : public ToolkitWindow, private Panel {
public:
    /// `on_press` hears of the presses on the panel, and of those on other applications' windows
    /// that the popout learns of, at `somewhere`: Wayland tells no client of those, but such a
    /// press takes the popout's keyboard away.
    LayerPanel(WebContext& web, const WindowOptions& options, WindowEvents& events,
               std::function<void(Point)> on_press);

    Panel* as_panel() override { return this; }

private:
    bool configure() override { return false; }
    PanelTraits traits() const override {
        return {.kind = "layer:overlay", .non_activating = true};
    }

    /// Where it was put: a client cannot ask a Wayland compositor where its surfaces are.
    Rect frame() const override { return frame_; }
    void set_frame(Rect frame) override;
    void commit_placement();
    void set_clickable(const std::vector<Rect>& areas) override;
    void apply_clickable();
    void set_drawn(const std::vector<Rect>&) override {}
    bool is_transparent() const override { return true; }

    void present() override;
    void take_keyboard() override;
    void withdraw() override;
    bool is_visible() const override;

    bool is_on_active_space() const override { return true; }
    void attempt(SpaceFix) override {}

    GtkWidget* const widget_ = GTK_WIDGET(window_);
    const bool is_popout_;
    const GdkRGBA background_;
    Rect frame_;
    std::vector<Rect> clickable_;
    FreshPainting fresh_{view_};
};

}  // namespace pelko::platform
