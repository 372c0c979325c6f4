#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/persisted.h"
#include "core/state/core_state.h"
#include "core/store/card_copies.h"

namespace pelko::inline state {

/// What goes into `state.json`, but for the archive (see `store_recent_snapshot`).
Persisted store_to_persisted(const CoreState& state, Timestamp now);

/// What one save takes for the next, so that taking the record under the core lock costs what
/// changed since: the cards, their records, notes and chats' last messages that did not change are
/// taken as the last save took them, without looking at them again.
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
    /// Beside each card of the deck, then of the skipped ones.
    using AllKept = std::shared_ptr<const std::vector<SharedKept>>;

    struct Taken {
        /// But for its deck, skipped cards, and what it keeps beside those cards.
        Persisted saved;
        CardCopies::Taken cards;
        AllKept kept;
        /// What the take before kept, let go with this record, after the lock.
        AllKept before;
    };
    /// Under the lock.
    Taken take(const CoreState& state, Timestamp now);

private:
    /// What the last take kept beside each card, by the copy of the card.
    class LastKept;

    CardCopies cards_{CardCopies::Of::Saved};
    AllKept last_ = std::make_shared<const std::vector<SharedKept>>();
    /// The card copy that each of `last_` was kept beside, with where its id and its chat fall in
    /// the sieves of the keys that changed (see `Keys`), so that a take need not reach into it.
    struct KeptCard {
        const Card* card = nullptr;
        size_t id_slot = 0;
        std::optional<size_t> chat_slot;
    };
    std::vector<KeptCard> last_cards_;
    /// When the last take was made, as `MarkedById::now` gives it; nothing before the first.
    std::optional<std::uint64_t> taken_at_;
};

/// The record of what was taken, as `store_to_persisted` has it. Without the lock.
Persisted whole_persisted(PersistedCopies::Taken taken);

/// What the state file keeps of these cards, as `store_to_persisted` has them: the cards that are
/// still in the deck or skipped, with what it keeps beside each. Every other member is empty.
Persisted kept_cards_to_persist(const CoreState& state, const IdSet& card_ids);

}  // namespace pelko::inline state
