#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utility.h"
#include "core/records/card.h"

namespace pelko::inline store {

/// A list of cards that knows which of them may have changed, so that whoever copies the list
/// copies only those. It has the interface of a vector, but that its iteration only reads: every
/// access through which a card could change (a non-const element, front or back, an iterator of
/// `changing()`) and every card put in gives that card a new revision, which no card had before.
/// Reading gives none, so that the revisions say which cards did change.
class CardList {
public:
    using value_type = Card;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Card&;
    using const_reference = const Card&;
    using const_iterator = std::vector<Card>::const_iterator;

    /// Marks each card that it reaches as it reaches it.
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = Card;
        using difference_type = std::ptrdiff_t;
        using reference = Card&;
        using pointer = Card*;

        iterator() = default;
        Card& operator*() const { return list_->touched(index_); }
        Card* operator->() const { return &**this; }
        Card& operator[](difference_type offset) const { return *(*this + offset); }

        iterator& operator++() { return *this += 1; }
        iterator operator++(int) { return std::exchange(*this, *this + 1); }
        iterator& operator--() { return *this -= 1; }
        iterator operator--(int) { return std::exchange(*this, *this - 1); }
        iterator& operator+=(difference_type offset) {
            index_ += offset;
            return *this;
        }
        iterator& operator-=(difference_type offset) { return *this += -offset; }
        friend iterator operator+(iterator at, difference_type offset) { return at += offset; }
        friend iterator operator+(difference_type offset, iterator at) { return at += offset; }
        friend iterator operator-(iterator at, difference_type offset) { return at -= offset; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return a.index_ - b.index_;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const iterator& a, const iterator& b) {
            return a.index_ <=> b.index_;
        }
        /// The same place, for reading.
        operator const_iterator() const { return list_->cards_.cbegin() + index_; }

    private:
        friend class CardList;
        iterator(CardList* list, difference_type index) : list_(list), index_(index) {}
        CardList* list_ = nullptr;
        difference_type index_ = 0;
    };

    CardList() = default;
    CardList(std::vector<Card> cards)
        : cards_(std::move(cards)), revisions_(fresh(cards_.size())) {}
    CardList(std::initializer_list<Card> cards) : CardList(std::vector<Card>(cards)) {}
    CardList& operator=(std::vector<Card> cards) { return *this = CardList(std::move(cards)); }
    CardList& operator=(std::initializer_list<Card> cards) {
        return *this = CardList(std::vector<Card>(cards));
    }

    /// The cards, for reading.
    const std::vector<Card>& cards() const { return cards_; }
    operator const std::vector<Card>&() const { return cards_; }
    /// The card's revision. It changes whenever the card could have.
    std::uint64_t revision(size_type index) const { return revisions_[index]; }

    size_type size() const { return cards_.size(); }
    bool empty() const { return cards_.empty(); }
    void reserve(size_type count) {
        cards_.reserve(count);
        revisions_.reserve(count);
    }

    const_iterator begin() const { return cards_.begin(); }
    const_iterator end() const { return cards_.end(); }
    const_iterator cbegin() const { return cards_.cbegin(); }
    const_iterator cend() const { return cards_.cend(); }

    /// The cards for changing: each that an iterator reaches is marked.
    struct Changing {
        iterator first, last;
        iterator begin() const { return first; }
        iterator end() const { return last; }
    };
    Changing changing() { return {{this, 0}, {this, difference_type(cards_.size())}}; }
    /// The place of `at`, for changing.
    iterator changing(const_iterator at) { return {this, at - cards_.cbegin()}; }

    const Card& operator[](size_type index) const { return cards_[index]; }
    Card& operator[](size_type index) { return touched(difference_type(index)); }
    const Card& at(size_type index) const { return cards_.at(index); }
    Card& at(size_type index) { return (*this)[(void(cards_.at(index)), index)]; }
    const Card& front() const { return cards_.front(); }
    const Card& back() const { return cards_.back(); }
    Card& front() { return (*this)[0]; }
    Card& back() { return (*this)[size() - 1]; }

    /// The first card of that id, or null. One found before is found at once, however long the
    /// list, wherever cards were put in or taken out since; another is searched for.
    const Card* find(std::string_view id) const {
        const auto at = place_of(id);
        return at ? &cards_[*at] : nullptr;
    }
    /// The same for changing: only the card found is marked.
    Card* find(std::string_view id) {
        const auto at = place_of(id);
        if (!at) return nullptr;
        remember(*at);
        return &touched(difference_type(*at));
    }

    void push_back(Card card) { emplace_back(std::move(card)); }
    template <class... Arguments>
    Card& emplace_back(Arguments&&... arguments) {
        revisions_.push_back(next_revision());
        cards_.emplace_back(std::forward<Arguments>(arguments)...);
        remember_new(cards_.size() - 1);
        return cards_.back();
    }
    iterator insert(const_iterator at, Card card) {
        const auto index = at - cards_.cbegin();
        revisions_.insert(revisions_.begin() + index, next_revision());
        cards_.insert(at, std::move(card));
        shift_places(size_type(index), 1);
        remember_new(size_type(index));
        return {this, index};
    }
    template <class Input>
    iterator insert(const_iterator at, Input first, Input last) {
        const auto index = at - cards_.cbegin();
        cards_.insert(at, first, last);
        const auto revisions = fresh(cards_.size() - revisions_.size());
        revisions_.insert(revisions_.begin() + index, revisions.begin(), revisions.end());
        shift_places(size_type(index), difference_type(revisions.size()));
        for (size_type i = 0; i < revisions.size(); ++i) remember_new(size_type(index) + i);
        return {this, index};
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = first - cards_.cbegin();
        const auto to = last - cards_.cbegin();
        std::erase_if(places_, [&](const auto& place) {
            return place.second >= size_type(from) && place.second < size_type(to);
        });
        shift_places(size_type(to), from - to);
        revisions_.erase(revisions_.begin() + from, revisions_.begin() + to);
        cards_.erase(first, last);
        return {this, from};
    }
    void clear() {
        cards_.clear();
        revisions_.clear();
        places_.clear();
    }

    friend bool operator==(const CardList& a, const CardList& b) { return a.cards_ == b.cards_; }
    friend bool operator==(const CardList& a, const std::vector<Card>& b) { return a.cards_ == b; }

    /// Takes the cards that match out of the list. Both keep their order, and the cards that stay
    /// their revisions.
    template <class Predicate>
    std::vector<Card> take_if(Predicate matches) {
        std::vector<Card> taken;
        // Where each card went, or past the end for one taken.
        std::vector<size_type> moved(cards_.size(), cards_.size());
        size_type kept = 0;
        for (size_type i = 0; i < cards_.size(); ++i) {
            if (matches(std::as_const(cards_[i]))) {
                taken.push_back(std::move(cards_[i]));
                continue;
            }
            moved[i] = kept;
            if (kept != i) {
                cards_[kept] = std::move(cards_[i]);
                revisions_[kept] = revisions_[i];
            }
            ++kept;
        }
        cards_.erase(cards_.begin() + difference_type(kept), cards_.end());
        revisions_.resize(kept);
        if (taken.empty()) return taken;
        for (auto& place : places_ | std::views::values) {
            place = place < moved.size() ? moved[place] : kept;
        }
        std::erase_if(places_, [&](const auto& place) { return place.second >= kept; });
        return taken;
    }

    /// As `std::erase_if` does for a vector.
    template <class Predicate>
    friend size_type erase_if(CardList& list, Predicate matches) {
        return list.take_if(matches).size();
    }

private:
    static std::uint64_t next_revision() {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    static std::vector<std::uint64_t> fresh(size_type count) {
        std::vector<std::uint64_t> revisions(count);
        for (auto& revision : revisions) revision = next_revision();
        return revisions;
    }
    /// Where the card of that id is: where it was last seen, if it is still there.
    std::optional<size_type> place_of(std::string_view id) const {
        const auto seen = places_.find(id);
        if (seen != places_.end() && seen->second < cards_.size() &&
            cards_[seen->second].id == id) {
            return seen->second;
        }
        const auto found = std::ranges::find(cards_, id, &Card::id);
        if (found == cards_.end()) return std::nullopt;
        return size_type(found - cards_.begin());
    }
    // A place that is kept is that of the first card of its id: the places follow the cards as
    // they are put in and taken out, and a place whose card is taken out is forgotten.

    /// Notes that the card at `index` is the first of its id, as a search found it.
    void remember(size_type index) {
        // Places of cards long gone are forgotten now and then.
        if (places_.size() > 2 * cards_.size() + 64) places_.clear();
        places_.insert_or_assign(cards_[index].id, index);
    }
    /// Notes the card just put in at `index` where it comes before the first known of its id.
    void remember_new(size_type index) {
        const std::string& id = cards_[index].id;
        const auto seen = places_.find(id);
        if (seen != places_.end() && seen->second < cards_.size() &&
            cards_[seen->second].id == id) {
            seen->second = std::min(seen->second, index);
            return;
        }
        // An earlier card of its id may be one that was never looked for: the first search finds
        // out.
        if (seen != places_.end()) places_.erase(seen);
    }
    /// Moves the places from `from` on by `offset`, as the cards there moved.
    void shift_places(size_type from, difference_type offset) {
        for (auto& place : places_ | std::views::values) {
            if (place >= from) place = size_type(difference_type(place) + offset);
        }
    }
    Card& touched(difference_type index) {
        revisions_[size_type(index)] = next_revision();
        return cards_[size_type(index)];
    }

    std::vector<Card> cards_;
    std::vector<std::uint64_t> revisions_;
    /// Where each card was last seen, by id: a guess that `place_of` checks.
    std::unordered_map<std::string, size_type, TextHash, std::equal_to<>> places_;
};

/// The first card whose projection equals the value, or null, as `find_by` has it for any range;
/// only the card found is marked.
template <class Value, class Projection>
Card* find_by(CardList& cards, const Value& value, Projection projection) {
    const auto found = std::ranges::find(cards.cards(), value, projection);
    return found == cards.cend() ? nullptr : &cards[size_t(found - cards.cbegin())];
}

}  // namespace pelko::inline store

/// Its iterators reach into the list, which outlives them.
template <>
inline constexpr bool std::ranges::enable_borrowed_range<pelko::store::CardList::Changing> = true;
