#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_services.h"

namespace pelko::shell {

/// What the desktop keeps the keys for itself, told twice.
struct DesktopUse {
    /// The warning that Settings shows.
    std::string warning;
    /// What the first run's card says of it, naming the keys.
    std::string on_card;
    bool operator==(const DesktopUse&) const = default;
};

/// What the desktop keeps the same keys for, switching keyboards among them, with the keys named
/// as `keys` on the card. Nothing where it keeps them for nothing of its own; whatever cannot be
/// read counts as nothing. Blocks.
std::optional<DesktopUse> shortcut_conflict_check(const platform::Shortcuts& system,
                                                  const platform::Shortcut& shortcut,
                                                  std::string_view keys);

}  // namespace pelko::shell
