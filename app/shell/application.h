#pragma once

#include <memory>

#include "app/commands/backend.h"
#include "app/shell/main_window.h"
#include "app/shell/page.h"
#include "base/descriptor.h"

namespace pelko::shell {

struct LaunchOptions {
    AssetTable assets;
    bool started_at_login = false;
    /// Hears every event that a window is sent; may be empty.
    commands::EmitEvent listener;
};

/// The running desktop application: the back end, and its windows on a desktop.
class Application {
public:
    /// On the desktop's thread, before its event loop runs. Blocks while the core starts.
    static Result<std::unique_ptr<Application>> start(platform::Desktop& desktop, CoreConfig config,
                                                      Descriptor account_lock,
                                                      LaunchOptions options);
    /// Shuts down in order, once the event loop has ended.
    ~Application();

    Core& core() const { return backend_->core(); }
    commands::Dispatcher& commands() const { return backend_->commands(); }
    bool started_at_login() const { return options_.started_at_login; }

    MainWindow& main_window() const { return *main_window_; }
    /// Null for a label that no window has.
    Page* find_page(std::string_view label);

private:
    Application(platform::Desktop& desktop, LaunchOptions options);

    void open_windows();
    Page& open_page(std::string label, platform::WindowOptions options,
                    std::function<void()> on_close_request);
    void emit_to_all(std::string_view event, std::string_view payload);

    platform::Desktop& desktop_;
    const LaunchOptions options_;
    std::optional<PageServices> services_;

    std::mutex pages_mutex_;
    std::map<std::string, Page, std::less<>> pages_;
    std::unique_ptr<MainWindow> main_window_;
    std::unique_ptr<commands::Backend> backend_;
};

}  // namespace pelko::shell
