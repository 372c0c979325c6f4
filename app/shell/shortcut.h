#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/input_switching.h"
#include "base/channel.h"
#include "core/state/core.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// Reads modifiers and one key joined by "+", as in "Control+Alt+Space" or "Super+KeyJ".
std::optional<platform::Shortcut> parse_shortcut(std::string_view text);

/// The key combination that opens the popout from anywhere. Its calls wait for the desktop.
class GlobalShortcut {
public:
    /// `on_registered` hears each time that the shortcut has been asked for anew.
    GlobalShortcut(platform::Desktop& desktop, std::function<void()> on_registered)
        : desktop_(desktop), on_registered_(std::move(on_registered)) {}

    /// Registers the shortcut of the settings, when its text has changed. A blank one is none.
    void follow_settings(Core& core);
    /// On the event loop's thread: the desktop has chosen how the shortcut reaches us.
    void on_route_chosen() { ++route_choices_; }
    /// Registers the shortcut that the settings last had once more, unless that was done on the
    /// route that the desktop chose last.
    void register_again();
    /// Takes note of what a desktop that binds the keys itself said of them last: whether it
    /// turned them down.
    void hear_desktop_answer();

    /// Why the shortcut does not work, in a sentence for the user. Keys that another application
    /// held are asked for again first.
    std::optional<std::string> status();
    /// Whether the last shortcut asked for is none that Pelko holds, although one was wanted: the
    /// desktop refused it, at once or when it answered later, or its text names no keys.
    bool refused() const { return refused_ || desktop_refused_; }
    /// What the desktop keeps the keys for itself, as the first run's card says it; nothing where
    /// it keeps them for nothing of its own, or the shortcut is none that Pelko holds.
    std::optional<std::string> desktop_use() const;

private:
    void register_global_shortcut(std::string_view text);
    /// Whether that is news.
    bool note_desktop_use(std::optional<DesktopUse> use);

    platform::Desktop& desktop_;
    const std::function<void()> on_registered_;
    Semaphore turn_;
    std::optional<std::string> text_;
    std::optional<platform::Shortcut> active_;
    std::optional<std::string> error_;
    /// Whether another application held the keys when they were grabbed; it may let go of them.
    bool held_elsewhere_ = false;
    std::atomic<bool> refused_ = false;
    /// The desktop that binds the keys itself turned them down once it answered.
    std::atomic<bool> desktop_refused_ = false;
    std::atomic<unsigned> route_choices_ = 0;
    /// What `route_choices_` was when the shortcut was last taken.
    std::atomic<unsigned> taken_on_ = 0;
    /// Held only while `desktop_use_` is read or replaced.
    mutable std::mutex use_mutex_;
    std::optional<DesktopUse> desktop_use_;
};

}  // namespace pelko::shell
