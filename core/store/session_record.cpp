/*
 * Keeps the records in a linked list for their order and finds them through a hash index of list
 * iterators, which stay valid while other records come and go.
 */
#include "core/store/session_record.h"

namespace pelko::inline store {

SessionRecord* SessionList::find(std::string_view id) {
    const auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : &*found->second;
}

const SessionRecord* SessionList::find(std::string_view id) const {
    const auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : &*found->second;
}

SessionRecord& SessionList::put(SessionRecord record) {
    if (auto* known = find(record.id())) return *known = std::move(record);
    const auto added = records_.insert(records_.end(), std::move(record));
    by_id_.emplace(added->id(), added);
    return *added;
}

bool SessionList::erase(std::string_view id) {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return false;
    // The record goes first, while the index entry that leads to it still exists. `id` may view
    // the record's own text, so it is not read after this.
    records_.erase(found->second);
    by_id_.erase(found);
    return true;
}

}  // namespace pelko::inline store
