#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "base/channel.h"
#include "platform/desktop.h"

namespace pelko::test {

/// A window that only remembers what it was told.
class UnseenWindow : public platform::Window, public platform::Panel {
public:
    UnseenWindow(platform::WindowOptions its_options, platform::WindowEvents& its_events)
        : options(std::move(its_options)), events(its_events) {}

    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool is_fullscreen() const override { return fullscreen; }
    void leave_fullscreen() override { fullscreen = false; }
    void start_dragging() override {}
    void refresh_pointer() override {}
    void post_message(std::string text) override;
    std::optional<Path> pick_folder(std::string, std::optional<Path>) override { return {}; }

    Panel* as_panel() override {
        return options.role == platform::WindowRole::Main ? nullptr : this;
    }
    bool configure() override { return false; }
    platform::PanelTraits traits() const override { return {}; }
    platform::Rect frame() const override { return placed; }
    void set_frame(platform::Rect frame) override { placed = frame; }
    void set_clickable(const std::vector<platform::Rect>& areas) override { clickable = areas; }
    void set_drawn(const std::vector<platform::Rect>& areas) override { drawn = areas; }
    bool is_transparent() const override { return transparent; }
    void present() override { show(); }
    void take_keyboard() override { has_keyboard = true; }
    void withdraw() override { visible = has_keyboard = false; }
    bool is_visible() const override { return visible; }
    bool is_on_active_space() const override { return !stranded; }
    void attempt(platform::SpaceFix fix) override { attempts.push_back(fix); }

    const platform::WindowOptions options;
    platform::WindowEvents& events;
    std::atomic<bool> visible = false;
    std::atomic<bool> fullscreen = false;
    std::atomic<bool> has_keyboard = false;
    platform::Rect placed;
    std::vector<platform::Rect> clickable;
    std::vector<platform::Rect> drawn;
    std::atomic<bool> transparent = true;
    /// On another workspace, whatever is attempted.
    bool stranded = false;
    std::vector<platform::SpaceFix> attempts;

    /// The messages for the page from now on. The page is told things from the core's threads, so
    /// a test starts listening while they may be posting.
    Channel<std::string> listen();

private:
    std::mutex messages_mutex_;
    std::optional<Channel<std::string>> messages_;
};

/// A screen, tray, notification service and keyboard that a test arranges and reads.
class UnseenServices : public platform::Screen,
                       public platform::Tray,
                       public platform::Notifier,
                       public platform::Shortcuts {
public:
    std::vector<platform::Monitor> monitors() const override { return {monitor}; }
    std::optional<platform::FrontmostApplication> frontmost() const override { return in_front; }
    std::string window_manager() const override { return "windowless"; }
    bool is_capturing() const override { return capturing; }

    void show(platform::TrayItem item) override { tray_item = std::move(item); }
    bool is_displayed() const override { return true; }

    Result<void> notify(const std::string& title, const std::string& body) override;

    void release() override { shortcut.reset(); }
    bool take(const platform::Shortcut& wanted) override;
    platform::ShortcutRoute route() const override { return shortcut_route; }
    std::optional<std::string> bound_keys() const override { return bound; }
    bool binding_ended() const override { return ended; }
    bool binding_refused() const override { return refused; }
    std::vector<platform::DesktopBinding> desktop_bindings(
        const platform::Shortcut&) const override {
        return bindings;
    }

    platform::Monitor monitor{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 25, 1440, 875}};
    std::optional<platform::FrontmostApplication> in_front;
    bool capturing = false;
    platform::TrayItem tray_item;
    /// Gets "title: body", where a test has set it.
    std::optional<Channel<std::string>> notifications;
    std::optional<platform::Shortcut> shortcut;
    std::string key_of_another_application;
    platform::ShortcutRoute shortcut_route = platform::ShortcutRoute::Grab;
    /// What a desktop that binds the keys itself says that it bound.
    std::optional<std::string> bound;
    /// That it has let go of them since.
    bool ended = false;
    /// That it turned the request for them down.
    bool refused = false;
    /// What the desktop binds the keys to itself, whatever they are.
    std::vector<platform::DesktopBinding> bindings;
};

/// A desktop for running the application where nothing can be shown.
class WindowlessDesktop : public platform::Desktop {
public:
    bool claim_single_instance(const std::vector<std::string>&,
                               std::function<void(const std::vector<std::string>&)>) override {
        return true;
    }
    platform::Window& open_window(const platform::WindowOptions& options,
                                  platform::WindowEvents& events) override {
        return windows.emplace_back(options, events);
    }
    void listen(platform::DesktopEvents& listener) override { events = &listener; }
    platform::Screen* screen() override { return bare ? nullptr : &services; }
    platform::Tray* tray() override { return bare ? nullptr : &services; }
    platform::Notifier* notifier() override { return bare ? nullptr : &services; }
    platform::Shortcuts* shortcuts() override { return bare ? nullptr : &services; }
    platform::Speech* speech() override { return nullptr; }
    void haptic_tap() override {}
    /// Whoever posts is the event loop for that long.
    void post(Job job) override {
        std::lock_guard lock(loop_);
        job();
    }
    void set_presence(platform::Presence wanted) override { presence = wanted; }
    void show_error(const std::string&, const std::string&) override {}
    void show_message(const std::string& title, const std::string& message) override {
        messages.send(title + ": " + message);
    }
    void ask(const std::string& title, const std::string& message, const std::string& confirm,
             const std::string& other, std::function<void(bool confirmed)> answer) override {
        messages.send(fmt::format("{}: {} [{}] [{}]", title, message, confirm, other));
        questions.send(std::move(answer));
    }
    void run() override { quit_.wait(); }
    void quit() override {
        has_quit = true;
        quit_.raise();
    }

    platform::DesktopEvents* events = nullptr;
    /// Without a screen to place panels on, a tray, notifications and shortcuts.
    bool bare = false;
    UnseenServices services;
    /// What message boxes said, and the questions that wait for an answer.
    Channel<std::string> messages;
    Channel<std::function<void(bool)>> questions;
    /// In the order in which they were opened.
    std::list<UnseenWindow> windows;
    std::atomic<platform::Presence> presence = platform::Presence::Regular;
    std::atomic<bool> has_quit = false;

private:
    std::recursive_mutex loop_;
    Signal quit_;
};

}  // namespace pelko::test
