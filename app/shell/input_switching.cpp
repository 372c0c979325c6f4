#include "app/shell/input_switching.h"

#include "app/shell/desktop_conflicts.h"

namespace pelko::shell {

std::optional<std::string> shortcut_conflict_check(const platform::Shortcuts& system,
                                                   const platform::Shortcut& shortcut) {
    return desktop_conflict_warning(system.desktop_bindings(shortcut));
}

}  // namespace pelko::shell
