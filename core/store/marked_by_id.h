#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utility.h"
#include "core/store/ids.h"

namespace pelko::inline store {

/// A new mark, which no entry had before.
inline std::uint64_t next_mark() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

/// A collection by id, as `ById` is, that knows which of its values may have changed, so that
/// whoever copies it comes back for only those. Every access through which a value could change (a
/// non-const `find`, `at` or `operator[]`, putting a value in or taking it out) notes the value's
/// key under a new mark, which nothing had before; reading notes none. Changing iteration, and
/// taking another collection's values, mark every value at once.
template <class T>
class MarkedById {
public:
    using Values = ById<T>;
    using key_type = std::string;
    using mapped_type = T;
    using value_type = typename Values::value_type;
    using size_type = typename Values::size_type;
    using iterator = typename Values::iterator;
    using const_iterator = typename Values::const_iterator;

    MarkedById() = default;
    MarkedById(Values values) : values_(std::move(values)), all_marked_(next_mark()) {}
    /// A copy, or what takes another's values, has them all marked: its readers cannot know what
    /// the other's marks meant. What they were moved from is left empty, and told as a change.
    MarkedById(const MarkedById& other) : MarkedById(other.values_) {}
    MarkedById(MarkedById&& other) noexcept : MarkedById(std::move(other.values_)) {
        other.clear();
    }
    MarkedById& operator=(const MarkedById& other) { return *this = other.values_; }
    MarkedById& operator=(MarkedById&& other) noexcept {
        if (this == &other) return *this;
        *this = std::move(other.values_);
        other.clear();
        return *this;
    }
    MarkedById& operator=(Values values) {
        values_ = std::move(values);
        log_.clear();
        all_marked_ = next_mark();
        return *this;
    }
    MarkedById(std::initializer_list<value_type> values) : MarkedById(Values(values)) {}

    /// The values, for reading.
    const Values& values() const { return values_; }
    operator const Values&() const { return values_; }
    /// How many of the latest marks the log keeps: a reader that stayed away for more compares
    /// every value.
    static constexpr size_type log_limit = 4096;
    /// A mark no later than any this collection has given: what `changed_since` takes.
    static std::uint64_t now() { return next_mark(); }
    /// The keys whose values may have changed (or gone) since `now()` gave `since`, a key as often
    /// as it was marked, or nothing where the collection can no longer tell: every value was marked
    /// at once since, or more values changed than it keeps in its log.
    std::optional<std::vector<std::string>> changed_since(std::uint64_t since) const {
        if (since < all_marked_ || since < forgotten_) return std::nullopt;
        std::vector<std::string> keys;
        for (auto at = log_.rbegin(); at != log_.rend() && at->first > since; ++at) {
            keys.push_back(at->second);
        }
        return keys;
    }

    size_type size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    const_iterator cbegin() const { return values_.cbegin(); }
    const_iterator cend() const { return values_.cend(); }
    /// For changing: every value is marked.
    iterator begin() {
        all_marked_ = next_mark();
        log_.clear();
        return values_.begin();
    }
    /// Reaches no value, so marks none.
    iterator end() { return values_.end(); }

    const_iterator find(std::string_view key) const { return values_.find(key); }
    /// For changing: the value found is marked.
    iterator find(std::string_view key) {
        const auto found = values_.find(key);
        if (found != values_.end()) marked(found->first);
        return found;
    }
    bool contains(std::string_view key) const { return values_.contains(key); }
    size_type count(std::string_view key) const { return values_.count(key); }
    const T& at(std::string_view key) const { return lookup_or_throw(values_, key)->second; }
    T& at(std::string_view key) {
        const auto found = lookup_or_throw(values_, key);
        marked(found->first);
        return found->second;
    }
    T& operator[](std::string_view key) { return try_emplace(std::string(key)).first->second; }

    template <class... Arguments>
    std::pair<iterator, bool> try_emplace(std::string key, Arguments&&... arguments) {
        auto placed = values_.try_emplace(std::move(key), std::forward<Arguments>(arguments)...);
        marked(placed.first->first);
        return placed;
    }
    template <class Value>
    std::pair<iterator, bool> insert_or_assign(std::string key, Value&& value) {
        auto placed = values_.insert_or_assign(std::move(key), std::forward<Value>(value));
        marked(placed.first->first);
        return placed;
    }
    template <class... Arguments>
    std::pair<iterator, bool> emplace(Arguments&&... arguments) {
        auto placed = values_.emplace(std::forward<Arguments>(arguments)...);
        marked(placed.first->first);
        return placed;
    }
    std::pair<iterator, bool> insert(value_type value) { return emplace(std::move(value)); }

    iterator erase(const_iterator at) {
        marked(at->first);
        return values_.erase(at);
    }
    iterator erase(iterator at) { return erase(const_iterator(at)); }
    size_type erase(std::string_view key) {
        const auto found = values_.find(key);
        if (found == values_.end()) return 0;
        erase(found);
        return 1;
    }
    void clear() {
        values_.clear();
        log_.clear();
        all_marked_ = next_mark();
    }

    friend bool operator==(const MarkedById& a, const MarkedById& b) {
        return a.values_ == b.values_;
    }
    friend bool operator==(const MarkedById& a, const Values& b) { return a.values_ == b; }

    /// As `std::erase_if` does for a map; the values that stay keep their marks.
    template <class Predicate>
    friend size_type erase_if(MarkedById& collection, Predicate matches) {
        size_type erased = 0;
        for (auto at = collection.values_.cbegin(); at != collection.values_.cend();) {
            if (matches(std::as_const(*at))) {
                at = collection.erase(at);
                ++erased;
            } else {
                ++at;
            }
        }
        return erased;
    }

private:
    template <class Self>
    static auto lookup_or_throw(Self& values, std::string_view key) {
        const auto found = values.find(key);
        if (found == values.end()) throw std::out_of_range("no value under that id");
        return found;
    }
    void marked(const std::string& key) {
        log_.emplace_back(next_mark(), key);
        if (log_.size() <= log_limit) return;
        forgotten_ = log_.front().first;
        log_.pop_front();
    }

    Values values_;
    /// When every value was marked at once.
    std::uint64_t all_marked_ = 0;
    /// The latest marks with their keys, oldest first; those up to `forgotten_` are gone.
    std::deque<std::pair<std::uint64_t, std::string>> log_;
    std::uint64_t forgotten_ = 0;
};

}  // namespace pelko::inline store
