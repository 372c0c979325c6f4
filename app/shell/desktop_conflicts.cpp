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
            // Where GNOME's keyboard settings list the switching of input sources.
            return binding.switches_keyboards
                       ? "turn that off in Settings > Keyboard > Keyboard Shortcuts > Typing"
                       : "turn that off in Settings > Keyboard > Keyboard Shortcuts";
        case BindingDesktop::Kde:
            return "turn that off in Plasma’s settings, under Shortcuts";
        case BindingDesktop::Sway:
            return fmt::format("remove that bindsym line from {}", binding.file.string());
    }
    return {};
}

}  // namespace

std::optional<std::string> desktop_conflict_warning(
    std::span<const platform::DesktopBinding> bindings) {
    if (bindings.empty()) return std::nullopt;
    const auto switching =
        std::ranges::find_if(bindings, &platform::DesktopBinding::switches_keyboards);
    const auto& binding = switching != bindings.end() ? *switching : bindings.front();
    const std::string use = binding.switches_keyboards ? "to switch keyboards"
                                                       : fmt::format("for “{}”", binding.action);
    return fmt::format("{} also uses this shortcut {}. Pick another one here, or {}.",
                       desktop_name(binding.desktop), use, way_out(binding));
}

}  // namespace pelko::shell
