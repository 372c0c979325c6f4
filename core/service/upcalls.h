#pragma once

#include "core/state/subjects.h"

namespace pelko::service {

/// Connects every folder of the core to the functions that it needs from the folders above it.
UpcallTable connect_upcalls();

}  // namespace pelko::service
