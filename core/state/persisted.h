#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records/persisted.h"
#include "core/state/core_state.h"
#include "core/store/card_copies.h"

namespace pelko::inline state {

/// What goes into `state.json`, but for the archive (see `store_recent_snapshot`).
Persisted store_to_persisted(const CoreState& state, Timestamp now);

/// What one save takes for the next, so that taking the record under the core lock costs what
/// changed since: the runs of cards whose copies did not change, and whose records, notes and
/// chats' last messages did not either, are taken as the last save took them, without looking at
/// them again.
class PersistedCopies {
public:
    /// What the state file keeps beside one card, as `store_to_persisted` has it.
    struct Kept {
        SharedCard card;
        std::shared_ptr<const CardRecord> record;
        std::optional<NoticeRecord> notice;
        std::optional<PersistedReread> reread;
        /// Of the card's chat.
        std::shared_ptr<const std::string> message;
    };
    using SharedKept = std::shared_ptr<const Kept>;
    /// Beside each card of a run of copies.
    using KeptRun = std::shared_ptr<const std::vector<SharedKept>>;
    /// Beside each run of the deck, then of the skipped cards.
    using AllKept = std::vector<KeptRun>;

    struct Taken {
        /// But for its deck, skipped cards, and what it keeps beside those cards.
        Persisted saved;
        CardCopies::Taken cards;
        AllKept kept;
        /// What the take before kept beside runs that are gone, let go with this record, after
        /// the lock.
        AllKept gone;
    };
    /// Under the lock.
    Taken take(const CoreState& state, Timestamp now);

private:
    struct LastRun {
        SharedRun cards;  ///< Held, so that no other run takes its place while it is looked up.
        KeptRun kept;
    };
    /// What was kept beside a copy of the card, and the last take that looked into it.
    struct LastCard {
        SharedKept kept;
        std::uint64_t take = 0;
    };
    /// The card ids and chats whose records, notes or messages changed since the last take.
    class Changed;
    /// What the state file keeps beside each card of a run, from what was kept beside the same
    /// copies where that did not change.
    KeptRun kept_beside(const CoreState& state, const CardRun& run, const Changed& changed);
    /// Forgets the cards of runs gone that no run of this take looked into.
    void forget(const AllKept& gone);

    CardCopies cards_{CardCopies::Of::Saved};
    /// What the last take kept beside each run of card copies.
    std::unordered_map<const CardRun*, LastRun> last_runs_;
    /// What a take kept beside a copy of each card, by its id, while the copy is in a run of the
    /// last take.
    std::unordered_map<std::string, LastCard, TextHash, std::equal_to<>> last_cards_;
    std::uint64_t takes_ = 0;
    /// When the last take was made, as `MarkedById::now` gives it; nothing before the first.
    std::optional<std::uint64_t> taken_at_;
};

/// The record of what was taken, as `store_to_persisted` has it. Without the lock.
Persisted whole_persisted(PersistedCopies::Taken taken);

/// What the state file keeps of these cards, as `store_to_persisted` has them: the cards that are
/// still in the deck or skipped, with what it keeps beside each. Every other member is empty.
Persisted kept_cards_to_persist(const CoreState& state, const IdSet& card_ids);

}  // namespace pelko::inline state
