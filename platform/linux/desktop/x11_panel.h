#pragma once

#include "platform/linux/desktop/toolkit_window.h"

namespace pelko::platform {

/// A frameless window that the window manager keeps on top and on every workspace.
class X11Panel : public ToolkitWindow, private Panel {
public:
    X11Panel(WebContext& web, const WindowOptions& options, WindowEvents& events);
    ~X11Panel() override;

    Panel* as_panel() override { return this; }

private:
    bool configure() override;
    PanelTraits traits() const override;

    Rect frame() const override;
    void set_frame(Rect frame) override;
    void set_clickable(const std::vector<Rect>& areas) override;
    void set_drawn(const std::vector<Rect>& areas) override;
    /// Drawn without the graphics card, a view keeps what a transparent part of its page showed
    /// before, so such a panel is never transparent.
    bool is_transparent() const override { return accelerated_ && is_composited(); }

    void present() override;
    void take_keyboard() override;
    void withdraw() override;
    bool is_visible() const override;

    // A sticky window is on every workspace already.
    bool is_on_active_space() const override { return true; }
    void attempt(SpaceFix) override {}

    bool is_composited() const;
    /// Suits the window to whether the screen is composited.
    void follow_compositing();
    /// Unless it is transparent, the window takes the outline of what its page draws.
    void apply_shape();

    GtkWidget* const widget_ = GTK_WIDGET(window_);
    /// Opaque.
    const GdkRGBA background_;
    /// Whether its view draws through the graphics card, which is settled when it is made.
    const bool accelerated_;
    std::vector<Rect> drawn_;
    gulong compositing_changed_ = 0;
};

}  // namespace pelko::platform
