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
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/utility.h"
#include "core/records/card.h"

namespace pelko::inline store {

/// A list of cards that knows which of them may have changed, so that whoever copies the list
/// copies only those. It has the interface of a vector, but that its iteration only reads: every
/// access through which a card could change (a non-const element, front or back, an iterator of
/// `changing()`) and every card put in gives that card a new revision, which no card had before.
/// Reading gives none, so that the revisions say which cards did change. The same marks keep its
/// index of the cards by id, by chat and by expiry true: a lookup first indexes again each card
/// marked since the one before, so a card is changed through the access that marked it, before
/// the next lookup, and not through a reference kept past one (which builds with assertions
/// refuse at a later lookup: the next one, in a short list).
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
        : cards_(std::move(cards)), revisions_(fresh(cards_.size())), tickets_(cards_.size()) {
        index_from(0);
    }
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
    /// The revisions of all the cards, in order.
    const std::vector<std::uint64_t>& revisions() const { return revisions_; }

    size_type size() const { return cards_.size(); }
    bool empty() const { return cards_.empty(); }
    void reserve(size_type count) {
        cards_.reserve(count);
        revisions_.reserve(count);
        tickets_.reserve(count);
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

    /// The first card of that id, or null, found at once however long the list.
    const Card* find(std::string_view id) const {
        const auto at = place_of(id);
        return at ? &cards_[*at] : nullptr;
    }
    /// The same for changing: only the card found is marked.
    Card* find(std::string_view id) {
        const auto at = place_of(id);
        return at ? &touched(difference_type(*at)) : nullptr;
    }
    /// The place of the first card of that id.
    std::optional<size_type> place_of(std::string_view id) const {
        const auto places = indexed_places(index().by_id, id);
        if (places.empty()) return std::nullopt;
        return places.front();
    }
    /// The places of the cards of that id, in order.
    std::vector<size_type> places_of_id(std::string_view id) const {
        return indexed_places(index().by_id, id);
    }
    /// The places of the chat's cards, in order.
    std::vector<size_type> places_of_chat(std::string_view chat_id) const {
        return indexed_places(index().by_chat, chat_id);
    }
    /// Whether a card of that id, or of that chat, is in the list, found at once however long it
    /// is.
    bool has_id(std::string_view id) const { return index().by_id.contains(id); }
    bool has_chat(std::string_view chat_id) const { return index().by_chat.contains(chat_id); }
    /// The places of the cards that have an expiry, in order.
    std::vector<size_type> places_with_expiry() const {
        const auto& expiring = index().expiring;
        return sorted_places(std::vector<Ticket>(expiring.begin(), expiring.end()));
    }

    void push_back(Card card) { emplace_back(std::move(card)); }
    template <class... Arguments>
    Card& emplace_back(Arguments&&... arguments) {
        revisions_.push_back(next_revision());
        cards_.emplace_back(std::forward<Arguments>(arguments)...);
        tickets_.push_back(0);
        index_from(cards_.size() - 1);
        return cards_.back();
    }
    iterator insert(const_iterator at, Card card) {
        const auto index = at - cards_.cbegin();
        revisions_.insert(revisions_.begin() + index, next_revision());
        cards_.insert(at, std::move(card));
        tickets_.insert(tickets_.begin() + index, 0);
        index_from(size_type(index), 1);
        return {this, index};
    }
    template <class Input>
    iterator insert(const_iterator at, Input first, Input last) {
        const auto index = at - cards_.cbegin();
        cards_.insert(at, first, last);
        const auto count = cards_.size() - revisions_.size();
        const auto revisions = fresh(count);
        revisions_.insert(revisions_.begin() + index, revisions.begin(), revisions.end());
        tickets_.insert(tickets_.begin() + index, count, 0);
        index_from(size_type(index), count);
        return {this, index};
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = first - cards_.cbegin();
        const auto to = last - cards_.cbegin();
        for (auto i = from; i < to; ++i) unindex(tickets_[size_type(i)]);
        revisions_.erase(revisions_.begin() + from, revisions_.begin() + to);
        tickets_.erase(tickets_.begin() + from, tickets_.begin() + to);
        cards_.erase(first, last);
        index_from(size_type(from), 0);
        return {this, from};
    }
    void clear() {
        cards_.clear();
        revisions_.clear();
        tickets_.clear();
        index_ = {};
    }

    friend bool operator==(const CardList& a, const CardList& b) { return a.cards_ == b.cards_; }
    friend bool operator==(const CardList& a, const std::vector<Card>& b) { return a.cards_ == b; }

    /// Takes the cards that match out of the list. Both keep their order, and the cards that stay
    /// their revisions.
    template <class Predicate>
    std::vector<Card> take_if(Predicate matches) {
        std::vector<Card> taken;
        size_type kept = 0;
        for (size_type i = 0; i < cards_.size(); ++i) {
            if (matches(std::as_const(cards_[i]))) {
                taken.push_back(std::move(cards_[i]));
                unindex(tickets_[i]);
                continue;
            }
            if (kept != i) {
                cards_[kept] = std::move(cards_[i]);
                revisions_[kept] = revisions_[i];
                tickets_[kept] = tickets_[i];
            }
            ++kept;
        }
        cards_.erase(cards_.begin() + difference_type(kept), cards_.end());
        revisions_.resize(kept);
        tickets_.resize(kept);
        if (!taken.empty()) index_from(0, 0);
        return taken;
    }

    /// As `std::erase_if` does for a vector.
    template <class Predicate>
    friend size_type erase_if(CardList& list, Predicate matches) {
        return list.take_if(matches).size();
    }

private:
    /// What stays with a card wherever it moves in the list, while it is in it.
    using Ticket = std::uint32_t;
    using Tickets = std::vector<Ticket>;
    using TicketsByText = std::unordered_map<std::string, Tickets, TextHash, std::equal_to<>>;

    /// What the index knows of the card that holds a ticket, as it was when it was last indexed.
    struct Indexed {
        std::string id;
        std::optional<std::string> chat_id;
        bool expires = false;
        bool marked = false;  ///< Changed maybe since, and to be indexed again.
    };

    /// The cards by id, by chat and by expiry. A card that an access marked may have changed
    /// meanwhile: it is indexed again before the next lookup.
    struct Index {
        std::vector<size_type> places;  ///< By ticket.
        std::vector<Indexed> cards;     ///< By ticket.
        Tickets spare;                  ///< Of cards no longer in the list.
        Tickets marked;
        TicketsByText by_id;
        TicketsByText by_chat;
        std::unordered_set<Ticket> expiring;
    };

    static std::uint64_t next_revision() {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    static std::vector<std::uint64_t> fresh(size_type count) {
        std::vector<std::uint64_t> revisions(count);
        for (auto& revision : revisions) revision = next_revision();
        return revisions;
    }

    /// The index, with the cards marked since the last lookup indexed again. A lookup brings it up
    /// to date, so that lookups of one list are not for two threads at once.
    const Index& index() const {
        for (const Ticket ticket : std::exchange(index_.marked, {})) {
            // A ticket may come twice, or after its card left: it is indexed at its first.
            auto& indexed = index_.cards[ticket];
            if (!std::exchange(indexed.marked, false)) continue;
            const Card& card = cards_[index_.places[ticket]];
            if (indexed.id != card.id) {
                drop(index_.by_id, indexed.id, ticket);
                indexed.id = card.id;
                index_.by_id[card.id].push_back(ticket);
            }
            if (indexed.chat_id != card.session_id) {
                if (indexed.chat_id) drop(index_.by_chat, *indexed.chat_id, ticket);
                indexed.chat_id = card.session_id;
                if (card.session_id) index_.by_chat[*card.session_id].push_back(ticket);
            }
            if (indexed.expires != card.expires_at.has_value()) {
                indexed.expires = card.expires_at.has_value();
                if (indexed.expires) {
                    index_.expiring.insert(ticket);
                } else {
                    index_.expiring.erase(ticket);
                }
            }
        }
#ifndef NDEBUG
        expect_index_true_now_and_then();
#endif
        return index_;
    }
#ifndef NDEBUG
    /// Where assertions are, a lookup first finds the index as a walk along the cards would: a
    /// card changed through an access that it kept past a lookup stops the caller. Each lookup
    /// pays for the walk along this many cards, so that a list of no more is walked at every
    /// lookup, and a longer one once in so many lookups: a pass that looks up each card of a
    /// large deck would otherwise walk it once for every card.
    static constexpr size_type cards_walked_per_lookup = 16;
    void expect_index_true_now_and_then() const {
        walks_paid_for_ += cards_walked_per_lookup;
        if (walks_paid_for_ < cards_.size()) return;
        walks_paid_for_ = 0;
        expect_index_true();
    }
    void expect_index_true() const {
        for (size_type i = 0; i < cards_.size(); ++i) {
            const Indexed& indexed = index_.cards[tickets_[i]];
            const Card& card = cards_[i];
            if (index_.places[tickets_[i]] != i || indexed.id != card.id ||
                indexed.chat_id != card.session_id ||
                indexed.expires != card.expires_at.has_value()) {
                throw std::logic_error("card " + card.id +
                                       " changed after a lookup through an access before it");
            }
        }
    }
#endif
    std::vector<size_type> sorted_places(const Tickets& tickets) const {
        std::vector<size_type> places;
        places.reserve(tickets.size());
        for (const Ticket ticket : tickets) places.push_back(index_.places[ticket]);
        std::ranges::sort(places);
        return places;
    }
    std::vector<size_type> indexed_places(const TicketsByText& by, std::string_view text) const {
        const auto found = by.find(text);
        return found == by.end() ? std::vector<size_type>() : sorted_places(found->second);
    }
    static void drop(TicketsByText& by, const std::string& text, Ticket ticket) {
        const auto found = by.find(text);
        std::erase(found->second, ticket);
        if (found->second.empty()) by.erase(found);
    }

    /// Indexes the `count` cards put in at `from`, and follows the places of those after them.
    void index_from(size_type from, size_type count) {
        for (size_type i = from; i < from + count; ++i) tickets_[i] = indexed_anew(cards_[i]);
        for (size_type i = from; i < cards_.size(); ++i) index_.places[tickets_[i]] = i;
    }
    void index_from(size_type from) {
        index_from(from, cards_.size() - from);
    }
    Ticket indexed_anew(const Card& card) {
        Ticket ticket;
        if (index_.spare.empty()) {
            ticket = Ticket(index_.cards.size());
            index_.cards.emplace_back();
            index_.places.emplace_back();
        } else {
            ticket = index_.spare.back();
            index_.spare.pop_back();
        }
        auto& indexed = index_.cards[ticket];
        // A spare ticket's card was forgotten as it left.
        indexed.id = card.id;
        indexed.chat_id = card.session_id;
        indexed.expires = card.expires_at.has_value();
        index_.by_id[card.id].push_back(ticket);
        if (card.session_id) index_.by_chat[*card.session_id].push_back(ticket);
        if (indexed.expires) index_.expiring.insert(ticket);
        return ticket;
    }
    /// Forgets the card that holds the ticket, as it leaves the list.
    void unindex(Ticket ticket) {
        auto& indexed = index_.cards[ticket];
        drop(index_.by_id, indexed.id, ticket);
        if (indexed.chat_id) drop(index_.by_chat, *indexed.chat_id, ticket);
        index_.expiring.erase(ticket);
        indexed = {};
        index_.spare.push_back(ticket);
    }

    Card& touched(difference_type index) {
        revisions_[size_type(index)] = next_revision();
        const Ticket ticket = tickets_[size_type(index)];
        if (!std::exchange(index_.cards[ticket].marked, true)) index_.marked.push_back(ticket);
        return cards_[size_type(index)];
    }

    std::vector<Card> cards_;
    std::vector<std::uint64_t> revisions_;
    Tickets tickets_;  ///< By place.
    mutable Index index_;
#ifndef NDEBUG
    /// The cards that the lookups since the last walk have paid for.
    mutable size_type walks_paid_for_ = 0;
#endif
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
