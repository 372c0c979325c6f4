#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <optional>

#include "platform/desktop.h"
#include "platform/linux/desktop/web_view.h"

namespace pelko::platform {

/// A GTK window that is filled by one web view.
class ToolkitWindow : public Window {
public:
    ToolkitWindow(WebContext& web, const WindowOptions& options, WindowEvents& events);
    ~ToolkitWindow() override;

    GtkWindow* widget() const { return window_; }

    void show() override;
    void hide() override;
    bool is_fullscreen() const override { return fullscreen_; }
    void leave_fullscreen() override;
    void start_dragging() override;
    void refresh_pointer() override;
    void post_message(std::string text) override;
    std::optional<Path> pick_folder(std::string title, std::optional<Path> start) override;

protected:
    /// Brings the window forward and gives it the keyboard.
    void activate();

    GtkWindow* const window_;
    WebKitWebView* const view_;

private:
    /// Holds the window at its least size, or at what `room` has of it with `frame` around the
    /// window where that is less.
    void hold_at_least(const std::optional<GdkRectangle>& room, Size frame);
    /// Makes a window that has opened on a screen too small for it fit that screen. Where it lies
    /// is left to the window manager, which places a window that fits within the screen.
    void fit_on_its_screen();

    const Size minimum_size_;
    std::atomic<bool> fullscreen_ = false;
};

}  // namespace pelko::platform
