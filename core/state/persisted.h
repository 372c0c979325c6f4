#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/records/persisted.h"
#include "core/state/core_state.h"

namespace pelko::inline state {

/// What goes into `state.json`, but for the archive (see `store_recent_snapshot`).
Persisted store_to_persisted(const CoreState& state, Timestamp now);

/// What the state file keeps of these cards, as `store_to_persisted` has them: the cards that are
/// still in the deck or skipped, with what it keeps beside each. Every other member is empty.
Persisted kept_cards_to_persist(const CoreState& state, const IdSet& card_ids);

}  // namespace pelko::inline state
