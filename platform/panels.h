#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

/// Small windows that float above every application, and the screen that they float on. All of it
/// is for the event loop's thread.
namespace pelko::platform {

/// Ways of bringing a panel to the workspace that the user is looking at.
enum class SpaceFix {
    Move,       ///< Have it follow the user instead of being everywhere.
    Child,      ///< Attach it to the edge panel.
    Accessory,  ///< Show it while the application briefly counts as an accessory.
};

/// How the window system holds a panel, for the log.
struct PanelTraits {
    /// A layer of the compositor, as "layer:overlay", or an X11 window's type and the states
    /// that keep it in view, as "x11:utility,above,sticky".
    std::string kind;
    bool non_activating = false;
};

class Panel {
public:
    virtual ~Panel() = default;

    /// Keeps it above all windows, on every workspace and out of window lists. True when any of
    /// that had been lost.
    virtual bool configure() = 0;
    virtual PanelTraits traits() const = 0;

    virtual Rect frame() const = 0;
    virtual void set_frame(Rect frame) = 0;
    /// Clicks anywhere else in the panel reach the window below.
    virtual void set_clickable(const std::vector<Rect>& areas) = 0;
    /// What its page draws. Where the panel is not transparent, it shows no more than that.
    virtual void set_drawn(const std::vector<Rect>& areas) = 0;
    /// Whether the windows below show through what its page leaves transparent. Where they do not,
    /// the panel stands on the page's colour.
    virtual bool is_transparent() const = 0;

    /// Shows it without taking the keyboard, but for a popout that hears of presses on other
    /// applications' windows only as it loses the keyboard, which takes it.
    virtual void present() = 0;
    /// As the user's latest request for it allows the window manager to give it: at the time of
    /// the press or key that asked for it, or with the token that its launcher gave.
    virtual void take_keyboard() = 0;
    /// Hides it, and takes back any `SpaceFix`.
    virtual void withdraw() = 0;
    virtual bool is_visible() const = 0;

    virtual bool is_on_active_space() const = 0;
    /// An attempt that does not help is taken back.
    virtual void attempt(SpaceFix fix) = 0;
};

struct Monitor {
    Rect frame;
    /// What bars and docks leave free.
    Rect visible_frame;
    /// The height of a camera housing that reaches into the top.
    double top_inset = 0;
};

struct FrontmostApplication {
    std::optional<pid_t> pid;
    std::optional<std::string> name;
    std::optional<std::string> path;
    /// The frames of its ordinary windows, unless the system keeps them to itself.
    std::optional<std::vector<Rect>> windows;
};

class Screen {
public:
    virtual ~Screen() = default;

    /// The primary one first.
    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<FrontmostApplication> frontmost() const = 0;
    /// The window manager or compositor, by its own name where it gives one, else by its
    /// program's; "unknown" where neither can be had.
    virtual std::string window_manager() const = 0;
    /// Whether the system's own interface for screenshots is up.
    virtual bool is_capturing() const = 0;
};

}  // namespace pelko::platform
