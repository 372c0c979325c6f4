#pragma once

#include <optional>
#include <string>

#include "platform/desktop_services.h"

namespace pelko::shell {

/// A warning when the desktop keeps the same keys for anything of its own, switching keyboards
/// among them. Whatever cannot be read counts as no conflict. Blocks.
std::optional<std::string> shortcut_conflict_check(const platform::Shortcuts& system,
                                                   const platform::Shortcut& shortcut);

}  // namespace pelko::shell
