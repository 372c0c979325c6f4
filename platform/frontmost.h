#pragma once

#include <optional>
#include <string>

namespace pelko::platform {

/// What the system calls the application that the user is working in: its bundle identifier, or
/// its window class in lower case. Nothing when the desktop does not tell. Waits briefly.
std::optional<std::string> frontmost_application();

}  // namespace pelko::platform
