#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/desktop_bindings.h"

namespace pelko::shell {

/// A warning that the desktop keeps the keys for itself, naming where to free them: for the first
/// binding that switches keyboards, else for the first one. Nothing for none.
std::optional<std::string> desktop_conflict_warning(
    std::span<const platform::DesktopBinding> bindings);

}  // namespace pelko::shell
