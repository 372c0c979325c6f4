#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store/store.h"

namespace pelko::inline store {

using SharedCard = std::shared_ptr<const Card>;

/// The cards of the deck and the skipped ones, each as a view shows them or as the state file keeps
/// them, shared with the copies taken before wherever the card has not changed since. A card whose
/// revision in its list is the one copied is taken as it was; another is compared with its copy,
/// and copied where it differs. So taking them suits the core lock; the record that holds them is
/// made of the copies without it.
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

private:
    struct Copy {
        SharedCard card;  ///< As the store held it.
        SharedCard view;  ///< As it is shown or kept: `card` itself where that is the same.
        std::optional<Machine> machine;
        std::uint64_t revision = 0;  ///< The card's in its list when `card` was its copy.
        std::uint64_t round = 0;
    };
    std::vector<SharedCard> take(const Store& store, const CardList& cards);
    bool takes(const Store& store, const Card& card) const;
    /// Whether the view needs no name of this computer written in.
    bool names_itself(const Store& store, const Card& card) const;

    Of of_;
    std::unordered_map<std::string, Copy> copies_;
    std::uint64_t round_ = 0;
};

/// The cards themselves.
std::vector<Card> cards_of(const std::vector<SharedCard>& cards);

/// Values shared with those taken before wherever they have not changed since, as `CardCopies` does
/// for cards: taking one costs a comparison, and a copy only where it changed.
template <class Value>
class SharedCopies {
public:
    using Shared = std::shared_ptr<const Value>;
    /// Starts a round: what it does not take again is forgotten at `end_round`.
    void begin_round() { ++round_; }
    Shared take(const std::string& key, const Value& value) {
        Copy& copy = copies_[key];
        if (!copy.value || !(*copy.value == value))
            copy.value = std::make_shared<const Value>(value);
        copy.round = round_;
        return copy.value;
    }
    void end_round() {
        std::erase_if(copies_, [&](const auto& entry) { return entry.second.round != round_; });
    }

private:
    struct Copy {
        Shared value;
        std::uint64_t round = 0;
    };
    std::unordered_map<std::string, Copy> copies_;
    std::uint64_t round_ = 0;
};

/// The chats' last messages, as `SharedCopies` keeps them.
using TextCopies = SharedCopies<std::string>;

}  // namespace pelko::inline store
