#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_bindings.h"
#include "platform/desktop_services.h"

/// Reading the bindings of GNOME, KDE Plasma and sway.
namespace pelko::platform {

/// The path of Pelko's own entry among GNOME's custom shortcuts: one path, so that a changed
/// shortcut replaces our entry instead of adding one.
constexpr std::string_view gnome_entry_path =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/pelko/";

/// Keys as a desktop's settings name them: the modifiers, and the X key symbol in lower case.
struct KeyChord {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    /// A modifier that Pelko's shortcuts never hold, such as Hyper.
    bool other = false;
    std::string symbol;
    bool operator==(const KeyChord&) const = default;
};

/// Nothing for a key that has no symbol.
std::optional<KeyChord> chord_of(const Shortcut& shortcut);

/// GNOME's and GTK's "<Control><Alt>space". Nothing for "disabled", an empty text and the like.
std::optional<KeyChord> gnome_accelerator(std::string_view accelerator);

/// The keys of one action in KDE's kglobalshortcutsrc: "Ctrl+Alt+Space\tMeta+K,default,Name"
/// binds the first field's shortcuts, which tabs separate; "none" binds none.
std::vector<KeyChord> kde_shortcut_keys(std::string_view value);
/// The name that such a value gives its action, or nothing.
std::optional<std::string> kde_action_name(std::string_view value);

struct SwayBinding {
    KeyChord keys;
    std::string command;
};

/// The `bindsym` lines of a sway configuration, with its `set` variables put in, also those of a
/// `bindsym { … }` block; not those of a mode, which bind keys only while it is on.
std::vector<SwayBinding> sway_bindings(std::string_view configuration);

/// The bindings of those keys in the desktops that this session runs, as XDG_CURRENT_DESKTOP (or
/// sway's own socket) names them. Leaves out Pelko's own: our entry among GNOME's custom
/// shortcuts, KDE's component named by our identifier, and any command that opens our popout.
/// Whatever cannot be read binds nothing. Blocks.
std::vector<DesktopBinding> desktop_bindings_of(const Shortcut& shortcut);

}  // namespace pelko::platform
