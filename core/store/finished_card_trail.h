#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "base/utility.h"
#include "core/store/card_list.h"

namespace pelko::inline store {

/// A finished card that names its chat, as a pass over the cards needs it.
struct FinishedCard {
    std::string id;
    std::string chat_id;
    /// Its `created_at`, where that reads as a time.
    std::optional<Timestamp> created_at;
    bool routine = false;
    bool operator==(const FinishedCard&) const = default;
};

/// The finished cards of a list as a pass that comes back to the list now and then last saw them,
/// so that the next one reads again only the cards that changed since.
///
/// A card keeps its revision for as long as it cannot have changed, and the cards that keep theirs
/// keep their order too; one put in or changed takes a revision newer than any before. So `follow`,
/// under the core lock, reads each card's revision and only those cards whose revision is newer
/// than the trail: what it costs beyond a look at each revision is what changed. `catch_up` then
/// brings the trail to the list as `follow` found it, without the lock. Whoever owns a trail calls
/// both, one after the other, and no other call on it comes between.
class FinishedCardTrail {
public:
    /// What changed in the list since the trail last followed it.
    class Changes {
        friend class FinishedCardTrail;
        struct Entry {
            std::uint64_t revision = 0;
            std::optional<FinishedCard> card;
        };
        /// Keeps `count` entries of the trail from `from` on, then adds `changed`, if any.
        struct Step {
            std::size_t from = 0;
            std::size_t count = 0;
            std::optional<Entry> changed;
        };
        std::vector<Step> steps;
        std::uint64_t newest = 0;
        std::size_t size = 0;

    public:
        /// Room for as many steps as a pass usually finds, to be made without the lock: memory
        /// asked for under it may first have to gather what the pass before let go.
        static Changes with_room();
        /// How many cards were read: those that changed since the trail last followed the list.
        std::size_t cards_read() const;
    };

    /// Under the core lock, which guards the list; the second into `changes`.
    Changes follow(const CardList& cards) const;
    Changes follow(const CardList& cards, Changes changes) const;
    /// Without it.
    void catch_up(Changes changes);

    /// The finished cards, in the list's order.
    auto cards() const {
        return entries_ | std::views::filter([](const auto& entry) { return entry.has_value(); }) |
               std::views::transform(
                   [](const auto& entry) -> const FinishedCard& { return *entry; });
    }
    /// Whether one of them names the chat.
    bool has_chat(std::string_view chat_id) const { return chats_.contains(chat_id); }

    /// The card as the trail keeps it: nothing for one that is not finished or names no chat.
    static std::optional<FinishedCard> finished_card(const Card& card);

private:
    /// Of every card of the list, in its order, finished or not.
    std::vector<std::uint64_t> revisions_;
    std::vector<std::optional<FinishedCard>> entries_;
    /// The newest revision that the list had when the trail last followed it.
    std::uint64_t newest_ = 0;
    /// How many of the finished cards name each chat.
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> chats_;
};

}  // namespace pelko::inline store
