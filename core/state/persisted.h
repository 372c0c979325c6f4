#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/records/persisted.h"
#include "core/state/core_state.h"
#include "core/store/card_copies.h"

namespace pelko::inline state {

/// What goes into `state.json`, but for the archive (see `store_recent_snapshot`).
Persisted store_to_persisted(const CoreState& state, Timestamp now);

/// What one save takes for the next, so that taking the record under the core lock copies only the
/// cards, their records and their chats' last messages that changed since; the rest it shares.
class PersistedCopies {
public:
    struct Taken {
        /// But for its deck, skipped cards, and those cards' records and chats' messages.
        Persisted saved;
        CardCopies::Taken cards;
        std::vector<std::pair<std::string, SharedCopies<CardRecord>::Shared>> card_records;
        std::vector<std::pair<std::string, TextCopies::Shared>> messages;
    };
    /// Under the lock.
    Taken take(const CoreState& state, Timestamp now);

private:
    CardCopies cards_{CardCopies::Of::Saved};
    SharedCopies<CardRecord> records_;
    TextCopies messages_;
};

/// The record of what was taken, as `store_to_persisted` has it. Without the lock.
Persisted whole_persisted(PersistedCopies::Taken taken);

/// What the state file keeps of these cards, as `store_to_persisted` has them: the cards that are
/// still in the deck or skipped, with what it keeps beside each. Every other member is empty.
Persisted kept_cards_to_persist(const CoreState& state, const IdSet& card_ids);

}  // namespace pelko::inline state
