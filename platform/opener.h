#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace pelko::platform {

/// Hands a link, a file or a folder to whatever the desktop opens it with, and waits for that no
/// longer than a moment: it fails when the desktop says by then that nothing opens such a target.
/// A target that would read as an option is refused.
Result<void> open_with_desktop(const std::string& target);

/// Starts an application and does not wait for it: the one that a desktop entry (a ".desktop"
/// file) describes, as the desktop's launcher would, or else the program itself, with no arguments.
Result<void> launch_application(const std::string& path);

/// Brings the windows of a running process forward. Fails when it has none, or when the desktop
/// does not let one application do that for another.
Result<void> activate_process(std::uint32_t pid);

}  // namespace pelko::platform
