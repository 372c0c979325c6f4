#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace pelko::inline store {

/// Collections keyed by the id of a chat or a card. They are searched with any kind of text.
using IdSet = std::set<std::string, std::less<>>;
template <class T>
using ById = std::map<std::string, T, std::less<>>;

/// Removes the id from such a collection; false when it was not there.
template <class Collection>
bool erase_id(Collection& collection, std::string_view id) {
    const auto found = collection.find(id);
    if (found == collection.end()) return false;
    collection.erase(found);
    return true;
}

}  // namespace pelko::inline store
