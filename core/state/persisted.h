#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/records/persisted.h"
#include "core/state/core_state.h"

namespace pelko::inline state {

/// What goes into `state.json`, but for the archive (see `store_recent_snapshot`).
Persisted store_to_persisted(const CoreState& state, Timestamp now);

}  // namespace pelko::inline state
