#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/desktop_bindings.h"

/// What a desktop may offer besides windows.
namespace pelko::platform {

/// A square picture whose shape is all that counts: the desktop gives it its colour.
struct TemplateIcon {
    int side = 0;
    std::vector<uint8_t> alpha;  ///< Row by row from the top.
};

struct MenuEntry {
    std::string text;  ///< Empty for a separator.
    /// Runs on the event loop's thread. An entry without one is disabled.
    std::function<void()> action;
};

struct TrayItem {
    TemplateIcon icon;
    std::string tooltip;
    std::vector<MenuEntry> menu;
};

/// Our item in the desktop's tray or menu bar. For the event loop's thread.
class Tray {
public:
    virtual ~Tray() = default;

    /// Puts the item up, or replaces it.
    virtual void show(TrayItem item) = 0;
    /// Whether anything on the desktop shows such items at the moment.
    virtual bool is_displayed() const = 0;
};

class Notifier {
public:
    virtual ~Notifier() = default;

    /// Shows plain text, and waits for the desktop to take it. A click on the notification counts
    /// as activating the application.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

struct Shortcut {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    /// A place on the keyboard by its `KeyboardEvent.code`, such as "KeyA" or "Space".
    std::string key;

    bool operator==(const Shortcut&) const = default;
};

/// How a press of the keys reaches us.
enum class ShortcutRoute {
    Grab,  ///< We hold the keys ourselves.
    /// The desktop holds them for us once it has asked its user, who may choose others there.
    Portal,
    /// Our entry in the desktop's own keyboard settings runs `shortcut_command`.
    DesktopSettings,
    /// Nothing does, until the user binds `shortcut_command` in the desktop's own configuration.
    Command,
};

/// The argument with which a second start does what a press of the shortcut does.
constexpr std::string_view shortcut_argument = "--popout";

/// This program with `shortcut_argument`, as a command line for a shell.
Result<std::string> shortcut_command();
std::string shortcut_command(const std::string& program);
/// A command line as the desktop's launchers read one, where "%" begins a field code.
std::string launcher_command(std::string_view command);

/// The one key combination that reaches us from any application.
class Shortcuts {
public:
    virtual ~Shortcuts() = default;

    /// On the event loop's thread. `take` fails when another application has the keys; where the
    /// desktop binds them later, it succeeds once they are asked for.
    virtual void release() = 0;
    virtual bool take(const Shortcut& shortcut) = 0;
    /// On the event loop's thread. No keys are wanted: they are released, and a desktop that keeps
    /// keys for us past our sessions forgets them, so that the keys taken next are the ones it
    /// binds.
    virtual void clear() { release(); }

    virtual ShortcutRoute route() const { return ShortcutRoute::Grab; }
    /// On the event loop's thread. Where the desktop binds the keys itself: the keys that it says
    /// it bound, in its own words, or an empty text for none; nothing until it has answered.
    virtual std::optional<std::string> bound_keys() const { return std::nullopt; }
    /// On the event loop's thread. Where the desktop binds the keys itself: it has let go of them
    /// since, and does not bind them again until they are asked for anew.
    virtual bool binding_ended() const { return false; }
    /// On the event loop's thread. Where the desktop binds the keys itself: it turned down or
    /// failed the last request for them, so that it holds none for us, and lists us nowhere.
    virtual bool binding_refused() const { return false; }

    /// Blocks. The desktop's own bindings of these keys, apart from ours; none where it cannot
    /// tell.
    virtual std::vector<DesktopBinding> desktop_bindings(const Shortcut& shortcut) const = 0;
};

}  // namespace pelko::platform
