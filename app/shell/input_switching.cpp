#include "app/shell/input_switching.h"

#include <set>

#include "app/shell/desktop_conflicts.h"
#include "app/shell/property_list.h"
#include "base/text.h"

namespace pelko::shell {
namespace {

enum Modifier : int64_t {
    Shift = 0x20000,
    Control = 0x40000,
    Option = 0x80000,
    Command = 0x100000
};
constexpr int64_t all_modifiers = Shift | Control | Option | Command;

/// A key combination as the system's preferences record it.
struct Keys {
    int64_t code;
    int64_t modifiers;
    bool operator==(const Keys&) const = default;
};

/// The keys in the order of their virtual key codes; "-" stands for a key that is never compared.
constexpr std::string_view virtual_keys =
    "KeyA KeyS KeyD KeyF KeyH KeyG KeyZ KeyX KeyC KeyV - KeyB KeyQ KeyW KeyE KeyR "
    "KeyY KeyT Digit1 Digit2 Digit3 Digit4 Digit6 Digit5 Equal Digit9 Digit7 Minus Digit8 Digit0 "
    "BracketRight KeyO "
    "KeyU BracketLeft KeyI KeyP Enter KeyL KeyJ Quote KeyK Semicolon Backslash Comma Slash KeyN "
    "KeyM "
    "Period "
    "Tab Space Backquote Backspace - Escape - - - - - - - - - - "
    "F17 - - - - - - - - - - - - - - F18 "
    "F19 - - - - - - - - - F20 - - - - - "
    "F5 F6 F7 F3 F8 F9 - F11 - F13 F16 F14 - F10 - F12 "
    "- F15 - Home PageUp Delete F4 End F2 PageDown F1 ArrowLeft ArrowRight ArrowDown ArrowUp";

constexpr int64_t space_key = 49;

/// The two hot keys that switch input sources, and what they are until the user changes them.
constexpr std::pair<std::string_view, Keys> switching_hot_keys[] = {
    {"60", {space_key, Control}},
    {"61", {space_key, Control | Option}},
};

std::optional<Keys> keys_of(const platform::Shortcut& shortcut) {
    const auto names = text::words(virtual_keys);
    const auto found = std::ranges::find(names, shortcut.key);
    if (found == names.end()) return std::nullopt;
    return Keys{found - names.begin(), shortcut.shift * Shift | shortcut.control * Control |
                                           shortcut.alt * Option | shortcut.super * Command};
}

/// An input method that has modes is counted through them.
size_t count_input_sources(std::span<const json::Value> sources) {
    std::set<std::string_view> with_modes;
    for (const auto& source : sources) {
        const auto bundle = source["Bundle ID"].as_string();
        if (bundle && source["InputSourceKind"].string_or() == "Input Mode")
            with_modes.insert(*bundle);
    }
    return std::ranges::count_if(sources, [&](const json::Value& source) {
        const auto kind = source["InputSourceKind"].string_or();
        const auto bundle = source["Bundle ID"].as_string();
        return kind == "Keyboard Layout" || kind == "Input Mode" ||
               (kind == "Keyboard Input Method" && !(bundle && with_modes.contains(*bundle)));
    });
}

/// What a hot key is set to; nothing when it is off.
std::optional<Keys> keys_of_hot_key(const json::Value& entry, Keys by_default) {
    if (!entry.exists()) return by_default;
    if (!entry["enabled"].is_true() && entry["enabled"].as_int().value_or(0) == 0)
        return std::nullopt;
    const json::Value& value = entry["value"];
    if (!value.exists()) return by_default;

    const auto code = value["parameters"][1].as_int();
    const auto modifiers = value["parameters"][2].as_int();
    if (value["type"].string_or("standard") != "standard" || !code || !modifiers)
        return std::nullopt;
    return Keys{*code, *modifiers & all_modifiers};
}

json::Value read_preferences(const platform::Shortcuts& system, std::string_view domain) {
    const auto exported = system.export_preferences(domain);
    if (!exported || !text::is_valid_utf8(*exported)) return nullptr;
    return parse_property_list(*exported).value_or(nullptr);
}

bool switches_keyboards(const platform::Shortcuts& system, Keys keys) {
    const json::Value hot_keys = read_preferences(system, "com.apple.symbolichotkeys");
    const json::Value toolbox = read_preferences(system, "com.apple.HIToolbox");
    const json::Value& entries = hot_keys["AppleSymbolicHotKeys"];
    if (count_input_sources(toolbox["AppleEnabledInputSources"].elements()) < 2 ||
        !hot_keys.is_object() || (entries.exists() && !entries.is_object())) {
        return false;
    }
    return std::ranges::any_of(switching_hot_keys, [&](const auto& hot_key) {
        return keys_of_hot_key(entries[hot_key.first], hot_key.second) == keys;
    });
}

}  // namespace

std::optional<std::string> shortcut_conflict_check(const platform::Shortcuts& system,
                                                   const platform::Shortcut& shortcut) {
    const auto keys = keys_of(shortcut);
    if (keys && switches_keyboards(system, *keys)) {
        return "macOS also uses this shortcut to switch keyboards. Pick another one here, or turn "
               "that off in System Settings > Keyboard > Keyboard Shortcuts > Input Sources.";
    }
    return desktop_conflict_warning(system.desktop_bindings(shortcut));
}

}  // namespace pelko::shell
