#pragma once

#include <string>

namespace pelko::shell {

/// Opens what the core asks for: a running copy of an application ("pid:42", perhaps with a link),
/// or anything that the desktop can open. It does not wait, and only logs a failure.
void hand_off_to_running_copy(const std::string& target);

}  // namespace pelko::shell
