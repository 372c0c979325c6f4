#pragma once

#include "base/paths.h"
#include "base/result.h"

namespace pelko::platform {

/// The file that this process was started from, also after an update has replaced it.
Result<Path> running_program();

}  // namespace pelko::platform
