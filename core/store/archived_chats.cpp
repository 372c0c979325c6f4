/*
 * Copy-on-write store: copying shares one map and flags both sides, and put and erase reach it
 * through entries_to_change, which detaches a flagged side first.
 */
#include "core/store/archived_chats.h"

#include <utility>

#include "base/utility.h"

namespace pelko::inline store {

ArchivedChats::ArchivedChats(std::map<std::string, SessionSummary> saved) {
    for (auto& [chat_id, summary] : saved) {
        entries_->emplace_hint(entries_->end(), chat_id,
                               std::make_shared<SessionSummary>(std::move(summary)));
    }
}

const SessionSummary* ArchivedChats::find(std::string_view chat_id) const {
    const auto* found = lookup(*entries_, chat_id);
    return found ? found->get() : nullptr;
}

void ArchivedChats::put(SessionSummary summary) {
    // The key is copied from the id here, before the next line moves the summary away.
    auto& entry = entries_to_change()[summary.id];
    entry = std::make_shared<SessionSummary>(std::move(summary));
}

bool ArchivedChats::erase(std::string_view chat_id) {
    // Checking first means an unknown id neither clones the map nor raises the revision.
    return contains(chat_id) && erase_id(entries_to_change(), chat_id);
}

ArchivedChats::ArchivedChats(const ArchivedChats& other)
    : entries_(other.entries_), revision_(other.revision_), shared_(true) {
    other.shared_ = true;
}

ArchivedChats& ArchivedChats::operator=(const ArchivedChats& other) {
    if (this != &other) {
        entries_ = other.entries_;
        revision_ = other.revision_;
        shared_ = other.shared_ = true;
    }
    return *this;
}

ArchivedChats::Entries& ArchivedChats::entries_to_change() {
    // Clones the map's pointers, not the summaries. With the flag cleared, a second put writes in
    // place until the next copy.
    if (std::exchange(shared_, false)) entries_ = std::make_shared<Entries>(*entries_);
    ++revision_;
    return *entries_;
}

}  // namespace pelko::inline store
