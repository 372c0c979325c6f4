#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "platform/desktop.h"
#include "platform/linux/desktop/web_view.h"

namespace pelko::platform {

/// A GTK window that is filled by one web view.
class ToolkitWindow : public Window {
public:
    ToolkitWindow(WebContext& web, const WindowOptions& options, WindowEvents& events);
    ~ToolkitWindow() override;

    void show() override;
    void hide() override;
    bool is_fullscreen() const override { return fullscreen_; }
    void leave_fullscreen() override;
    void start_dragging() override;
    void post_message(std::string text) override;
    std::optional<Path> pick_folder(std::string title, std::optional<Path> start) override;

private:
    GtkWindow* const window_;
    WebKitWebView* const view_;
    std::atomic<bool> fullscreen_ = false;
};

}  // namespace pelko::platform
