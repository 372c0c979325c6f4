#pragma once

#include <optional>
#include <string>

namespace pelko::platform {

/// The name that the user gave this computer, or else its host name without the domain. Blocks.
std::optional<std::string> computer_name();

}  // namespace pelko::platform
