#pragma once

#include <string>

#include "base/result.h"

namespace pelko::shell {

/// Opens what the core asks for: a running copy of an application ("pid:42", perhaps with a link),
/// or anything that the desktop can open. It waits at most a moment, and fails where the desktop
/// has nothing to open such a target with; other failures it only logs.
Result<void> hand_off_to_running_copy(const std::string& target);

}  // namespace pelko::shell
