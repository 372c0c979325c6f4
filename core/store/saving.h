#pragma once

#include "core/records/persisted.h"
#include "core/store/store.h"

/// The store's share of what survives a restart.
namespace pelko::inline store {

/// How long the state file keeps the bookkeeping that is dated.
inline constexpr std::chrono::days bookkeeping_lifetime{30};

/// Whether the state file keeps the card. An agent's request ends with the process that made it,
/// and so do Pelko's own announcements.
bool is_kept_card(const Store& store, const Card& card);

/// The finished cards, a held answer with words for the agent, the pins, the counters and the last
/// 30 days' bookkeeping. A held note that the record of what the user wrote holds
/// (`HeldAnswer::words`) is left for that record to write in.
/// The archive is left out: it is large, seldom changes, and is written from `Store::archived`.
Persisted store_recent_snapshot(const Store& store, Timestamp now);
/// The same with neither the deck nor the skipped cards (see `CardCopies`).
Persisted store_recent_snapshot_without_cards(const Store& store, Timestamp now);

/// Takes the same members, and the archive, back into a new store. A held answer is not restored.
void store_restore(Store& store, Persisted saved, Timestamp now);

}  // namespace pelko::inline store
