#pragma once

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/utility.h"

namespace pelko::media {

/// A map that makes room by forgetting the key that was touched longest ago.
template <class Value>
class RecentMap {
public:
    explicit RecentMap(size_t capacity) : capacity_(capacity) {}
    RecentMap(const RecentMap&) = delete;

    /// Null for an unknown key. Looking does not count as touching.
    const Value* find(std::string_view key) const {
        const auto* place = lookup(places_, key);
        return place ? &(*place)->second : nullptr;
    }

    /// The key's value, which is a new one for an unknown key.
    Value& touch(std::string_view key) {
        if (const auto* place = lookup(places_, key)) {
            entries_.splice(entries_.begin(), entries_, *place);
            return entries_.front().second;
        }
        if (entries_.size() == capacity_) {
            places_.erase(entries_.back().first);
            entries_.pop_back();
        }
        auto& [kept_key, value] = entries_.emplace_front(key, Value{});
        places_.emplace(kept_key, entries_.begin());
        return value;
    }

private:
    using Entries = std::list<std::pair<std::string, Value>>;

    const size_t capacity_;
    Entries entries_;  ///< The latest first.
    std::unordered_map<std::string_view, typename Entries::iterator> places_;
};

}  // namespace pelko::media
