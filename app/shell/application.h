#pragma once

#include <memory>
#include <mutex>

#include "app/commands/backend.h"
#include "app/shell/dictation.h"
#include "app/shell/lid_client.h"
#include "app/shell/main_window.h"
#include "app/shell/notifications.h"
#include "app/shell/page.h"
#include "app/shell/panels.h"
#include "app/shell/shortcut.h"
#include "app/shell/ssh_setup.h"
#include "app/shell/tray.h"
#include "base/descriptor.h"
#include "core/state/changes.h"

namespace pelko::shell {

struct LaunchOptions {
    AssetTable assets;
    bool started_at_login = false;
    /// Hears every event that a window is sent; may be empty.
    commands::EmitEvent listener;
    bridge::RelayTimings relay_timings;
    /// What SSH set-up runs in place of /usr/bin/ssh, and of the installer that this build carries.
    std::optional<Path> ssh_program;
    std::optional<std::string> installer;
    /// Asked as the application starts: once it says so, the start ends early, in order.
    StopAsked stop_asked;
};

/// The running desktop application: the back end, and its windows on a desktop.
class Application : private platform::DesktopEvents {
public:
    /// On the desktop's thread, before its event loop runs. Blocks while the core starts. Where a
    /// stop is asked meanwhile, fails once all that it started has ended in order.
    static Result<std::unique_ptr<Application>> start(platform::Desktop& desktop, CoreConfig config,
                                                      Descriptor account_lock,
                                                      LaunchOptions options);
    /// Shuts down in order, once the event loop has ended.
    ~Application() override;
    /// The same, ahead of time. False when the last save failed.
    bool shut_down();
    /// The sentence that tells of a last save that failed.
    std::string unsaved_text() const;
    /// Takes its windows off the screen, where they would show a deck that is no longer served.
    void hide_windows();

    Core& core() const { return backend_->core(); }
    bridge::Bridge& bridge() const { return backend_->bridge(); }
    commands::Dispatcher& commands() const { return backend_->commands(); }
    platform::Desktop& desktop() const { return desktop_; }

    MainWindow& main_window() const { return *main_window_; }
    /// Null on a desktop that cannot place them.
    Panels* panels() const { return panels_.get(); }
    GlobalShortcut& shortcut() { return shortcut_; }
    LidClient& lid() const { return *lid_; }
    Dictation& dictation() { return dictation_; }
    SshSetups& ssh_setups() const { return *ssh_setups_; }
    Updates& updates() const { return *updates_; }
    /// Whether the event loop ended so that an updated copy can start in this one's place.
    std::optional<Path> restart_program() const {
        std::lock_guard lock(restart_mutex_);
        return restart_program_;
    }
    /// Null for a label that no window has.
    Page* find_page(std::string_view label);
    /// Whether the desktop shows our tray item, the way back to a hidden window.
    bool has_tray() const;

    /// A window's page has drawn itself for the first time.
    void on_window_ready(std::string_view label);

private:
    Application(platform::Desktop& desktop, LaunchOptions options);

    json::Object capabilities() const;
    /// The shortcut opens the popout, which needs the screen: null where either is missing.
    const platform::Shortcuts* popout_shortcuts() const;
    /// Tells the set-up cards what the shortcut does here.
    void tell_shortcut_reach();
    void open_windows();
    void on_main_close_request();
    Page& open_page(std::string label, platform::WindowOptions options,
                    std::function<void()> on_close_request);
    void emit_to_all(std::string_view event, std::string_view payload);

    void start_lid_client();
    void start_following_core();
    void follow_core(ChangeSubscription changes);
    void follow_state(const AppState& state);

    void on_activated() override { notifications_->on_activated(); }
    void on_shortcut_pressed() override;
    void on_shortcut_route_chosen() override;
    void on_shortcut_binding_changed() override;
    void on_press(platform::Point point) override { panels_->on_press(point); }
    void on_screens_changed() override { panels_->on_screens_changed(); }
    void on_space_changed() override { panels_->on_space_changed(); }
    void on_compositing_changed() override { panels_->on_compositing_changed(); }

    platform::Desktop& desktop_;
    const LaunchOptions options_;
    /// Its capabilities change under `pages_mutex_`.
    std::optional<PageServices> services_;

    std::mutex pages_mutex_;
    std::map<std::string, Page, std::less<>> pages_;
    std::unique_ptr<MainWindow> main_window_;
    GlobalShortcut shortcut_;
    /// Held while the shortcut's reach is read and told, so that the last to tell it says what
    /// holds now: a route chosen and a refusal may be heard at once, on different threads.
    std::mutex reach_mutex_;
    Dictation dictation_;
    std::unique_ptr<LidClient> lid_;
    std::unique_ptr<Panels> panels_;
    std::unique_ptr<TrayMenu> tray_;
    // Its tasks refresh the tray, so it goes first.
    std::unique_ptr<Updates> updates_;
    mutable std::mutex restart_mutex_;
    std::optional<Path> restart_program_;
    std::unique_ptr<Notifications> notifications_;
    bool edge_wanted_ = false;  ///< As `follow_state` last saw it.
    bool shut_down_ = false;

    // These end first, while all that they call is still there.
    std::unique_ptr<commands::Backend> backend_;
    TaskGroup tasks_;
    std::unique_ptr<SshSetups> ssh_setups_;
};

}  // namespace pelko::shell
