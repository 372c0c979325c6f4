#pragma once

#include <optional>
#include <string>

#include "platform/desktop_services.h"

namespace pelko::shell {

/// A warning when the system switches keyboards with the same keys, or the desktop keeps them for
/// anything of its own. Whatever cannot be read counts as no conflict. Blocks.
std::optional<std::string> shortcut_conflict_check(const platform::Shortcuts& system,
                                                   const platform::Shortcut& shortcut);

}  // namespace pelko::shell
