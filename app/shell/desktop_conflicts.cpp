#include "app/shell/desktop_conflicts.h"

#include <fmt/format.h>

#include <algorithm>

namespace pelko::shell {
namespace {

using platform::BindingDesktop;

std::string_view desktop_name(BindingDesktop desktop) {
    switch (desktop) {
        case BindingDesktop::Gnome:
            return "GNOME";
        case BindingDesktop::Kde:
            return "KDE Plasma";
        case BindingDesktop::Sway:
            return "sway";
    }
    return {};
}

/// Where the user turns the desktop's binding off.
std::string way_out(const platform::DesktopBinding& binding) {
    switch (binding.desktop) {
        case BindingDesktop::Gnome:
            // Where GNOME's keyboard settings list the switching of input sources. Named as
            // GNOME's, as the first run's card speaks of Pelko's Settings just before.
            return binding.switches_keyboards
                       ? "turn that off in GNOME’s Settings > Keyboard > Keyboard Shortcuts > "
                         "Typing"
                       : "turn that off in GNOME’s Settings > Keyboard > Keyboard Shortcuts";
        case BindingDesktop::Kde:
            return "turn that off in Plasma’s settings, under Shortcuts";
        case BindingDesktop::Sway:
            return fmt::format("remove that bindsym line from {}", binding.file.string());
    }
    return {};
}

/// The binding to tell of: the first that switches keyboards, else the first. Null for none.
const platform::DesktopBinding* told_binding(std::span<const platform::DesktopBinding> bindings) {
    if (bindings.empty()) return nullptr;
    const auto switching =
        std::ranges::find_if(bindings, &platform::DesktopBinding::switches_keyboards);
    return switching != bindings.end() ? &*switching : &bindings.front();
}

/// What the desktop does with the keys, after "uses them".
std::string use_of(const platform::DesktopBinding& binding) {
    return binding.switches_keyboards ? "to switch keyboards"
                                      : fmt::format("for “{}”", binding.action);
}

}  // namespace

std::optional<std::string> desktop_conflict_warning(
    std::span<const platform::DesktopBinding> bindings) {
    const auto* binding = told_binding(bindings);
    if (!binding) return std::nullopt;
    return fmt::format("{} also uses this shortcut {}. Pick another one here, or {}.",
                       desktop_name(binding->desktop), use_of(*binding), way_out(*binding));
}

std::optional<std::string> desktop_conflict_on_card(
    std::span<const platform::DesktopBinding> bindings, std::string_view keys) {
    const auto* binding = told_binding(bindings);
    if (!binding) return std::nullopt;
    return fmt::format(
        "{} also uses `{}` {}, so it may not open the top card. Pick other keys in Pelko’s "
        "Settings, or {}.",
        desktop_name(binding->desktop), keys, use_of(*binding), way_out(*binding));
}

}  // namespace pelko::shell
