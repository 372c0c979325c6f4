#pragma once

#include "core/records/persisted.h"
#include "core/state/core.h"

namespace pelko::service {

/// Fills a new core's state from what the last run saved, and mends what is no longer true. It
/// reads files, so nobody else may know the core yet. True when the result should be saved at once.
bool restore_state(const CoreConfig& config, CoreState& state, Persisted saved);

}  // namespace pelko::service
