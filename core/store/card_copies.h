#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/utility.h"
#include "core/store/sessions.h"
#include "core/store/store.h"
#include "core/store/views.h"

namespace pelko::inline store {

using SharedCard = std::shared_ptr<const Card>;

/// The cards of the deck and the skipped ones, each as a view shows them or as the state file keeps
/// them, shared with the copies taken before wherever the card has not changed since. A card whose
/// revision in its list is the one copied is taken as it was; another is compared with its copy,
/// and copied where it differs. So taking them suits the core lock; the record that holds them is
/// made of the copies without it.
///
/// What the view takes from outside the card (its chat, this computer's name, whether the card is
/// shown or kept) is compared once a round rather than for each card: a card found where the last
/// round left it, with the revision that it had then, is taken at once unless its chat or its id is
/// among those whose part changed since.
class CardCopies {
public:
    enum class Of {
        Shown,  ///< As `store_app_state` has them.
        Saved,  ///< As `store_recent_snapshot` has them.
    };
    explicit CardCopies(Of of) : of_(of) {}

    struct Taken {
        std::vector<SharedCard> deck;
        std::vector<SharedCard> skipped;
    };
    Taken take(const Store& store);
    /// How many cards of the lists that the last `take` found each chat has, whether shown or not.
    /// Only the copies that are shown count them.
    const CardCounts& card_counts() const { return card_counts_; }

private:
    struct Copy {
        SharedCard card;  ///< As the store held it.
        SharedCard view;  ///< As it is shown or kept: `card` itself where that is the same.
        std::optional<Machine> machine;
        std::uint64_t revision = 0;  ///< The card's in its list when `card` was its copy.
        std::uint64_t round = 0;
        // Of the card's id and chat, to tell at once that they are not among those that changed.
        std::size_t id_hash = 0;
        std::size_t chat_hash = 0;
    };
    /// A card of a list as the last round found it, in the list's order.
    struct Place {
        std::uint64_t revision = 0;
        Copy* copy = nullptr;  ///< Null for a card that was not taken.
        /// The card's chat, as `card_counts_` holds it; null for a card of none.
        const std::string* chat = nullptr;
        bool found = false;  ///< The round after found the card there, with this revision.
    };
    /// A set of ids with a sieve of their hashes, which rules most other ids out at once.
    struct Ids {
        IdSet ids;
        std::array<std::uint64_t, 64> hashes{};
        void insert(const std::string& id);
        bool contains(std::size_t hash, std::string_view id) const;
    };
    /// What changed since the last round outside the cards.
    struct Outside {
        bool same_machine = false;
        Ids moved_ids;      ///< Cards whose id joined or left the set that `takes` asks.
        Ids changed_chats;  ///< Chats that write something else into their cards.
        bool changed(const Copy& copy, const Card& card) const;
    };
    /// Takes the cards found at `places` the last round, and notes where they are `now`.
    std::vector<SharedCard> take(const Store& store, const CardList& cards,
                                 std::vector<Place>& places, std::vector<Place>& now,
                                 const Outside& outside);
    Outside outside_changes(const Store& store);
    /// Forgets the copies of the last round that this one did not take.
    void forget_untaken(const std::vector<Place>& deck, const std::vector<Place>& skipped);
    /// Counts out the cards of the last round that this one did not find.
    void count_out_lost(const std::vector<Place>& places);
    /// The set of card ids that decides, with the card itself, whether it is taken.
    const IdSet& deciding_ids(const Store& store) const;
    bool takes(const Store& store, const Card& card) const;
    /// Whether the view needs no name of this computer written in.
    bool names_itself(const Store& store, const Card& card) const;

    Of of_;
    std::unordered_map<std::string, Copy> copies_;
    std::uint64_t round_ = 0;
    /// The copies taken this round, each once.
    size_t taken_ = 0;
    std::vector<Place> deck_places_;
    std::vector<Place> skipped_places_;
    CardCounts card_counts_;
    // As the last round found them.
    std::optional<Machine> machine_;
    IdSet deciding_ids_;
    struct Chat {
        ChatMembers members;
        std::uint64_t round = 0;
    };
    std::unordered_map<std::string, Chat, TextHash, std::equal_to<>> chats_;
};

/// The cards themselves.
std::vector<Card> cards_of(const std::vector<SharedCard>& cards);

}  // namespace pelko::inline store
