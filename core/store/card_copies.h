#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

/// The copies of a run of neighbouring cards of a list that were taken, shared whole by every take
/// in which none of those cards changed.
struct CardRun {
    std::vector<SharedCard> cards;
};
using SharedRun = std::shared_ptr<const CardRun>;

/// The copies taken of one list, a run at a time, in the list's order.
class CopiedCards {
public:
    /// Reads the copies one by one.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SharedCard;
        using difference_type = std::ptrdiff_t;
        using reference = const SharedCard&;
        using pointer = const SharedCard*;

        iterator() = default;
        reference operator*() const { return (*runs_)[run_]->cards[card_]; }
        pointer operator->() const { return &**this; }
        iterator& operator++() {
            ++card_;
            skip_ended();
            return *this;
        }
        iterator operator++(int) { return std::exchange(*this, std::next(*this)); }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.run_ == b.run_ && a.card_ == b.card_;
        }

    private:
        friend class CopiedCards;
        iterator(const std::vector<SharedRun>* runs, std::size_t run) : runs_(runs), run_(run) {
            skip_ended();
        }
        void skip_ended() {
            while (run_ < runs_->size() && card_ == (*runs_)[run_]->cards.size()) {
                ++run_;
                card_ = 0;
            }
        }
        const std::vector<SharedRun>* runs_ = nullptr;
        std::size_t run_ = 0;
        std::size_t card_ = 0;
    };

    CopiedCards() = default;
    CopiedCards(std::vector<SharedRun> runs, std::vector<std::size_t> ends);

    iterator begin() const { return {&runs_, 0}; }
    iterator end() const { return {&runs_, runs_.size()}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const std::vector<SharedRun>& runs() const { return runs_; }
    /// The run in which the card at that place of the list falls, where the list is as it was
    /// taken.
    std::optional<std::size_t> run_at(std::size_t place) const;

    /// Leaves out the copies that match, in runs of their own.
    template <class Predicate>
    friend std::size_t erase_if(CopiedCards& copies, Predicate matches) {
        auto kept = std::make_shared<CardRun>();
        for (const SharedCard& card : copies) {
            if (!matches(card)) kept->cards.push_back(card);
        }
        const std::size_t erased = copies.size_ - kept->cards.size();
        if (erased != 0) copies = CopiedCards({std::move(kept)}, {});
        return erased;
    }

private:
    std::vector<SharedRun> runs_;
    /// Where in the list each run ends; empty once copies were left out.
    std::vector<std::size_t> ends_;
    std::size_t size_ = 0;
};

/// The cards of the deck and the skipped ones, each as a view shows them or as the state file keeps
/// them, shared with the copies taken before wherever the card has not changed since. So taking
/// them suits the core lock; the record that holds them is made of the copies without it.
///
/// A list is taken in runs of neighbouring cards, whose ends its cards' revisions decide, so that a
/// card put in, taken out or changed changes only the run about it. A run whose cards all have the
/// revisions that they had the round before is taken whole as it was, unless what the view takes
/// from outside the cards (their chats, this computer's name, whether a card is shown or kept)
/// changed for one of them; that is compared once a round, and the cards it concerns are found by
/// the list's index. In a run taken again, a card with the revision of its last copy, or equal to
/// that copy, keeps it.
class CardCopies {
public:
    enum class Of {
        Shown,  ///< As `store_app_state` has them.
        Saved,  ///< As `store_recent_snapshot` has them.
    };
    explicit CardCopies(Of of) : of_(of) {}

    struct Taken {
        CopiedCards deck;
        CopiedCards skipped;
    };
    Taken take(const Store& store);
    /// How many cards of the lists that the last `take` found each chat has, whether shown or not.
    /// Only the copies that are shown count them.
    const CardCounts& card_counts() const { return card_counts_; }
    /// How many of the cards that the last `take` took each chat has that ask the user.
    const CardCounts& asking_counts() const { return asking_counts_; }

private:
    struct Copy {
        SharedCard card;  ///< As the store held it.
        SharedCard view;  ///< As it is shown or kept: `card` itself where that is the same.
        std::optional<Machine> machine;
        std::uint64_t revision = 0;  ///< The card's in its list when `card` was its copy.
        std::uint64_t round = 0;     ///< The last in which a run taken again took it.
    };
    /// A run of a list as a round took it.
    struct Run {
        SharedRun copies;
        /// Of every card of the run, taken or not.
        std::vector<std::uint64_t> revisions;
        /// The chat of each card that has one, as `card_counts_` holds it.
        std::vector<const std::string*> chats;
        /// The chat of each card taken that asks the user, as `asking_counts_` holds it.
        std::vector<const std::string*> asking;
    };
    using SharedRuns = std::vector<std::shared_ptr<const Run>>;
    /// The runs of a list as the last round took them.
    struct Taking {
        SharedRuns runs;
        /// Each run by the revision of its first card.
        std::unordered_map<std::uint64_t, std::size_t> by_first;
    };

    /// Takes the list in runs, from those of the last round where they stand.
    CopiedCards take(const Store& store, const CardList& cards, Taking& taking,
                     const std::vector<std::size_t>& changed_outside, SharedRuns& gone);
    std::shared_ptr<const Run> take_run(const Store& store, const CardList& cards,
                                        std::size_t first, std::size_t last);
    /// The places in the list of the cards whose view may have changed outside them since the last
    /// round, in order; every place where that cannot be told.
    std::vector<std::size_t> changed_places(const CardList& cards) const;
    /// Notes what changed outside the cards since the last round.
    void note_outside_changes(const Store& store);
    /// Forgets what the runs of the last round that this one did not take counted and copied.
    void forget(const SharedRuns& gone);
    /// The set of card ids that decides, with the card itself, whether it is taken.
    const IdSet& deciding_ids(const Store& store) const;
    bool takes(const Store& store, const Card& card) const;
    /// Whether the view needs no name of this computer written in.
    bool names_itself(const Store& store, const Card& card) const;

    Of of_;
    std::unordered_map<std::string, Copy> copies_;
    std::uint64_t round_ = 0;
    Taking deck_;
    Taking skipped_;
    CardCounts card_counts_;
    CardCounts asking_counts_;

    // What changed outside the cards since the last round.
    bool same_machine_ = false;
    IdSet moved_ids_;      ///< Cards whose id joined or left the set that `takes` asks.
    IdSet changed_chats_;  ///< Chats that write something else into their cards.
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
std::vector<Card> cards_of(const CopiedCards& cards);

}  // namespace pelko::inline store
