#include "app/shell/application.h"

#include "app/shell/opener.h"
#include "app/shell/window_commands.h"
#include "base/utility.h"
#include "core/state/opener.h"

namespace pelko::shell {

Result<std::unique_ptr<Application>> Application::start(platform::Desktop& desktop,
                                                        CoreConfig config, Descriptor account_lock,
                                                        LaunchOptions options) {
    desktop.set_presence(platform::Presence::Accessory);
    std::unique_ptr<Application> application(new Application(desktop, std::move(options)));
    application->backend_ = TRY(
        commands::Backend::start(std::move(config), std::move(account_lock),
                                 std::bind_front(&Application::emit_to_all, application.get())));
    application->core().opener->install(hand_off_to_running_copy);
    add_window_commands(*application);
    application->open_windows();
    return application;
}

Application::Application(platform::Desktop& desktop, LaunchOptions options)
    : desktop_(desktop), options_(std::move(options)) {}

// The back end goes first, while the pages that it answers are still there.
Application::~Application() = default;

void Application::open_windows() {
    services_.emplace(PageServices{.desktop = desktop_,
                                   .commands = commands(),
                                   .assets = options_.assets,
                                   .listener = options_.listener});
    // Nothing else on the desktop leads back to a hidden window, so closing it ends the
    // application.
    Page& main = open_page("main", main_window_options(), [this] { desktop_.quit(); });
    main_window_ = std::make_unique<MainWindow>(desktop_, main);
}

Page& Application::open_page(std::string label, platform::WindowOptions options,
                             std::function<void()> on_close_request) {
    std::lock_guard lock(pages_mutex_);
    return pages_
        .try_emplace(label, *services_, label, std::move(options), std::move(on_close_request))
        .first->second;
}

Page* Application::find_page(std::string_view label) {
    std::lock_guard lock(pages_mutex_);
    return lookup(pages_, label);
}

void Application::emit_to_all(std::string_view event, std::string_view payload) {
    if (options_.listener) options_.listener(event, payload);
    std::lock_guard lock(pages_mutex_);
    for (auto& [label, page] : pages_) page.deliver(event, payload);
}

}  // namespace pelko::shell
