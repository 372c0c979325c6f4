/*
 * Reads the desktop's bindings for a shortcut once and words them twice, for Settings and for the
 * card, so that both sentences tell of the same binding.
 */
#include "app/shell/input_switching.h"

#include "app/shell/desktop_conflicts.h"

namespace pelko::shell {

std::optional<DesktopUse> shortcut_conflict_check(const platform::Shortcuts& system,
                                                  const platform::Shortcut& shortcut,
                                                  std::string_view keys) {
    const auto bindings = system.desktop_bindings(shortcut);
    auto warning = desktop_conflict_warning(bindings);
    if (!warning) return std::nullopt;
    return DesktopUse{*std::move(warning), desktop_conflict_on_card(bindings, keys).value_or("")};
}

}  // namespace pelko::shell
