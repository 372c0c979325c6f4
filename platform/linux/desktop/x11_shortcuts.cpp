#include "platform/linux/desktop/x11_shortcuts.h"

#include "base/text.h"
#include "platform/linux/desktop/activation.h"

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

/// Keys that follow one another in the kernel's numbering, and the first one's number.
struct KeyRun {
    unsigned first;
    std::string_view keys;
};

constexpr KeyRun key_runs[] = {
    {1,
     "Escape Digit1 Digit2 Digit3 Digit4 Digit5 Digit6 Digit7 Digit8 Digit9 Digit0 Minus Equal "
     "Backspace Tab KeyQ KeyW KeyE KeyR KeyT KeyY KeyU KeyI KeyO KeyP BracketLeft BracketRight "
     "Enter"},
    {30, "KeyA KeyS KeyD KeyF KeyG KeyH KeyJ KeyK KeyL Semicolon Quote Backquote"},
    {43, "Backslash KeyZ KeyX KeyC KeyV KeyB KeyN KeyM Comma Period Slash"},
    {55, "NumpadMultiply"},
    {57,
     "Space CapsLock F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 NumLock ScrollLock Numpad7 Numpad8 Numpad9 "
     "NumpadSubtract Numpad4 Numpad5 Numpad6 NumpadAdd Numpad1 Numpad2 Numpad3 Numpad0 "
     "NumpadDecimal"},
    {86, "IntlBackslash F11 F12"},
    {96, "NumpadEnter"},
    {98, "NumpadDivide PrintScreen"},
    {102, "Home ArrowUp PageUp ArrowLeft ArrowRight End ArrowDown PageDown Insert Delete"},
    {119, "Pause"},
    {183, "F13 F14 F15 F16 F17 F18 F19 F20 F21 F22 F23 F24"},
};

/// X key codes are the kernel's plus this. Both name a place, whatever the layout puts there.
constexpr unsigned x_key_offset = 8;

/// A grab is for one exact set of modifiers, and Caps Lock and Num Lock are modifiers.
constexpr unsigned lock_states[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

std::optional<unsigned> key_code_of(std::string_view key) {
    for (auto [code, keys] : key_runs) {
        for (std::string_view name : text::words(keys)) {
            if (name == key) return code + x_key_offset;
            ++code;
        }
    }
    return std::nullopt;
}

unsigned modifiers_of(const Shortcut& shortcut) {
    return (shortcut.control ? ControlMask : 0) | (shortcut.alt ? Mod1Mask : 0) |
           (shortcut.shift ? ShiftMask : 0) | (shortcut.super ? Mod4Mask : 0);
}

}  // namespace

X11Shortcuts::X11Shortcuts(DesktopEvents& events)
    : events_(events), tap_(std::bind_front(&X11Shortcuts::on_event, this)) {}

void X11Shortcuts::release() {
    if (!key_code_) return;
    XUngrabKey(gdk_x11_get_default_xdisplay(), int(std::exchange(key_code_, 0)), AnyModifier,
               gdk_x11_get_default_root_xwindow());
    gdk_display_sync(gdk_display_get_default());
    // The grab that a press made lasts until the key goes up, but the key is no longer the one
    // whose release we listen for.
    if (std::exchange(held_, false)) forget_shortcut_held();
}

bool X11Shortcuts::take(const Shortcut& shortcut) {
    key_code_ = key_code_of(shortcut.key).value_or(0);
    if (!key_code_) return false;

    gdk_x11_display_error_trap_push(gdk_display_get_default());
    for (unsigned locks : lock_states) {
        XGrabKey(gdk_x11_get_default_xdisplay(), int(key_code_), modifiers_of(shortcut) | locks,
                 gdk_x11_get_default_root_xwindow(), false, GrabModeAsync, GrabModeAsync);
    }
    const bool refused = gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0;
    if (refused) release();
    return !refused;
}

void X11Shortcuts::on_event(const XEvent& event) {
    if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.keycode != key_code_ ||
        event.xkey.window != gdk_x11_get_default_root_xwindow()) {
        return;
    }
    // A key that stays down repeats its press.
    const bool was_held = std::exchange(held_, event.type == KeyPress);
    if (held_ && !was_held) {
        note_shortcut_pressed(uint32_t(event.xkey.time));
        events_.on_shortcut_pressed();
    } else if (was_held && !held_) {
        note_shortcut_released(uint32_t(event.xkey.time));
    }
}

}  // namespace pelko::platform
