#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop_bindings.h"

namespace pelko::shell {

/// A warning that the desktop keeps the keys for itself, naming where to free them: for the first
/// binding that switches keyboards, else for the first one. Nothing for none.
std::optional<std::string> desktop_conflict_warning(
    std::span<const platform::DesktopBinding> bindings);

/// The same warning as the first run's card gives it, which names the keys as `keys`.
std::optional<std::string> desktop_conflict_on_card(
    std::span<const platform::DesktopBinding> bindings, std::string_view keys);

}  // namespace pelko::shell
