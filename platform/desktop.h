#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/desktop_services.h"
#include "platform/panels.h"
#include "platform/speech.h"

/// Windows that show web pages, and the event loop behind them. The loop belongs to the thread that
/// opened the desktop, and handlers run there; the other calls may come from any thread and take
/// effect in the order in which they were made.
namespace pelko::platform {

struct Size {
    int width = 0;
    int height = 0;
};

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

struct PageRequest {
    std::string address;
    /// Set for a POST.
    std::optional<std::string> body;
};

struct PageResponse {
    std::string content_type;
    std::string body;
};

enum class WindowRole {
    Main,
    /// Transparent and without a frame. The edge panel never takes the keyboard.
    EdgePanel,
    PopoutPanel,
};

struct WindowOptions {
    WindowRole role = WindowRole::Main;
    std::string title;
    /// The page, as a path and route under `DesktopOptions::origin`.
    std::string page;
    Size size;
    Size minimum_size;
    /// Shown until the page paints, and behind a panel's page where nothing can be transparent.
    Colour background;
    /// Runs before the page's own scripts, and only in a top frame of our origin. It may call
    /// `postToShell(text)`, and must return the function that takes `Window::post_message`'s texts.
    std::string start_script;
};

/// What a window tells its owner. None of it may wait.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    /// The page loads something of our origin.
    virtual Result<PageResponse> on_request(PageRequest request) = 0;
    /// A script posted a text. Any frame can, so the text has to prove where it is from.
    virtual void on_message(std::string text) = 0;
    /// The user asked to close the window, which stays as it is.
    virtual void on_close_request() = 0;
};

/// Begins hidden. Its page cannot navigate away from our origin or open another window.
class Window {
public:
    virtual ~Window() = default;

    /// Shows, unminimises and focuses it.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_fullscreen() const = 0;
    virtual void leave_fullscreen() = 0;
    /// Lets the window follow the pointer while its button stays down.
    virtual void start_dragging() = 0;
    /// Has the page find again what lies under a pointer that rests on it, as when it moves: what
    /// showed for something that has gone from there since, such as its tooltip, goes too.
    virtual void refresh_pointer() = 0;

    virtual void post_message(std::string text) = 0;

    /// Waits until the user has chosen a folder, or has declined to. It opens on `start`, or else
    /// on the user's home.
    virtual std::optional<Path> pick_folder(std::string title, std::optional<Path> start) = 0;

    /// Null for the main window.
    virtual Panel* as_panel() { return nullptr; }
};

/// How the application appears among the others, where the desktop makes a difference.
enum class Presence {
    Regular,    ///< With a Dock icon and an application menu.
    Accessory,  ///< Without them.
};

/// What happens outside our windows. None of it may wait.
class DesktopEvents {
public:
    virtual ~DesktopEvents() = default;

    /// The user turned to the application from another one.
    virtual void on_activated() = 0;
    virtual void on_shortcut_pressed() = 0;
    /// The desktop has said how our shortcut reaches us, which may differ from the route that the
    /// shortcuts gave before: what they took then is to be taken again.
    virtual void on_shortcut_route_chosen() = 0;
    /// Where the desktop binds the keys itself, what it says of them has changed since they were
    /// taken: it has bound them, to other keys perhaps, or has let go of them.
    virtual void on_shortcut_binding_changed() = 0;
    /// A mouse button went down, anywhere on the screen. Where the window system does not tell
    /// where, both numbers of the point are NaN.
    virtual void on_press(Point point) = 0;
    virtual void on_screens_changed() = 0;
    virtual void on_space_changed() = 0;
    /// A compositor came or went.
    virtual void on_compositing_changed() = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    /// Makes this the only running copy, which then hears of later starts and their arguments. When
    /// one runs already, that one is given our `arguments` and the result is false.
    virtual bool claim_single_instance(
        const std::vector<std::string>& arguments,
        std::function<void(const std::vector<std::string>&)> on_second_start) = 0;

    /// On the loop's thread. The window lasts as long as the desktop, and `events` until `run`
    /// ends.
    virtual Window& open_window(const WindowOptions& options, WindowEvents& events) = 0;

    /// On the loop's thread, before the services below are used. `events` must outlast `run`.
    virtual void listen(DesktopEvents& events) = 0;

    /// Each is null on a desktop that has no such thing. Panels need a `screen`.
    virtual Screen* screen() = 0;
    virtual Tray* tray() = 0;
    virtual Notifier* notifier() = 0;
    virtual Shortcuts* shortcuts() = 0;
    virtual Speech* speech() = 0;

    virtual void set_presence(Presence presence) = 0;
    /// A tap of the trackpad, where it can give one.
    virtual void haptic_tap() = 0;

    /// Runs the job on the loop's thread, after those that were given before it.
    virtual void post(Job job) = 0;

    /// On the loop's thread: shows a message with one button and returns when it is dismissed, or
    /// when a signal comes that would end `run`.
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    /// On the loop's thread: shows a message with one button, and does not wait for it.
    virtual void show_message(const std::string& title, const std::string& message) = 0;
    /// On the loop's thread: asks with two buttons, and does not wait. `answer` runs there once,
    /// with whether the first was chosen; a box that goes away unanswered counts as the second.
    virtual void ask(const std::string& title, const std::string& message,
                     const std::string& confirm, const std::string& other,
                     std::function<void(bool confirmed)> answer) = 0;

    /// Runs the event loop until `quit`, SIGTERM, SIGINT or SIGHUP.
    virtual void run() = 0;
    virtual void quit() = 0;
};

struct DesktopOptions {
    std::string name;
    std::string identifier;
    /// Our own scheme and host, such as "pelko://localhost".
    std::string origin;
    std::string icon_svg;
    /// Hands the first window to a WebDriver. Only test programs set it.
    bool allow_automation = false;
};

/// Fails when there is no display.
Result<std::unique_ptr<Desktop>> open_desktop(DesktopOptions options);

}  // namespace pelko::platform
