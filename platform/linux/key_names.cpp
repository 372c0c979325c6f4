/*
 * Turns the name of a key's place into its X key symbol, and a whole shortcut into the notation of
 * the portal or of GTK. portal_trigger and accelerator differ only in the modifier texts they pass
 * to spelled, which joins the held ones in a fixed order and puts the result of key_symbol last. A
 * key without a symbol gives nothing in either notation.
 */
#include "platform/linux/key_names.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace pelko::platform {
namespace {

/// Keys whose symbol on a US layout is not their place's name in lower case.
constexpr std::pair<std::string_view, std::string_view> key_symbols[] = {
    {"Backquote", "grave"},
    {"Backspace", "BackSpace"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"CapsLock", "Caps_Lock"},
    {"Delete", "Delete"},
    {"End", "End"},
    {"Enter", "Return"},
    {"Escape", "Escape"},
    {"Home", "Home"},
    {"Insert", "Insert"},
    {"IntlBackslash", "less"},
    {"NumLock", "Num_Lock"},
    {"PageDown", "Page_Down"},
    {"PageUp", "Page_Up"},
    {"Pause", "Pause"},
    {"PrintScreen", "Print"},
    {"Quote", "apostrophe"},
    {"ScrollLock", "Scroll_Lock"},
    {"Tab", "Tab"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"ArrowUp", "Up"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadSubtract", "KP_Subtract"},
};

/// Keys that are named as they are placed, in lower case.
constexpr std::string_view plain_keys = "Backslash Comma Equal Minus Period Semicolon Slash Space";

}  // namespace

// Tries the two lists of names first and then the names that follow a pattern: "KeyA" gives "a",
// "Digit7" gives "7" and "Numpad7" gives "KP_7".
std::optional<std::string> key_symbol(std::string_view key) {
    for (const auto& [place, symbol] : key_symbols) {
        if (place == key) return std::string(symbol);
    }
    for (std::string_view name : text::words(plain_keys)) {
        if (name == key) return text::ascii_lower(name);
    }
    if (const auto letter = text::strip_prefix(key, "Key"); letter && letter->size() == 1)
        return text::ascii_lower(*letter);
    if (const auto digit = text::strip_prefix(key, "Digit"); digit && digit->size() == 1)
        return std::string(*digit);
    // One character must follow the prefix, so a longer name such as "NumpadEqual", which the
    // table lacks, does not become a made-up "KP_" symbol.
    if (const auto digit = text::strip_prefix(key, "Numpad"); digit && digit->size() == 1)
        return "KP_" + std::string(*digit);
    // Function keys keep their capital: "F5" stays "F5". The number check turns away other names
    // that begin with F, such as "Fn".
    if (key.size() > 1 && key.front() == 'F' && text::parse_number<unsigned>(key.substr(1)))
        return std::string(key);
    return std::nullopt;
}

namespace {

/// The modifiers that are held, each as the notation writes it, and then the key's symbol.
std::optional<std::string> spelled(const Shortcut& shortcut,
                                   const std::array<std::string_view, 4>& modifiers) {
    auto symbol = key_symbol(shortcut.key);
    if (!symbol) return std::nullopt;
    // Must stay in the order of the texts that both callers pass: control, alt, shift, super.
    // Control and Shift with "F5" pick the first and third, giving "CTRL+SHIFT+F5" for the portal.
    const bool held[] = {shortcut.control, shortcut.alt, shortcut.shift, shortcut.super};
    std::string written;
    for (size_t at = 0; at < modifiers.size(); ++at) {
        if (held[at]) written += modifiers[at];
    }
    return written + *symbol;
}

}  // namespace

std::optional<std::string> portal_trigger(const Shortcut& shortcut) {
    return spelled(shortcut, {"CTRL+", "ALT+", "SHIFT+", "LOGO+"});
}

std::optional<std::string> accelerator(const Shortcut& shortcut) {
    // The angle brackets separate the parts, so no "+" is needed: Super with "KeyK" gives
    // "<Super>k".
    return spelled(shortcut, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
}

}  // namespace pelko::platform
