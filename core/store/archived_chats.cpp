#include "core/store/archived_chats.h"

#include <atomic>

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
    auto& entry = entries_to_change()[summary.id];
    entry = std::make_shared<SessionSummary>(std::move(summary));
}

bool ArchivedChats::erase(std::string_view chat_id) {
    return contains(chat_id) && erase_id(entries_to_change(), chat_id);
}

ArchivedChats::Entries& ArchivedChats::entries_to_change() {
    if (entries_.use_count() > 1) entries_ = std::make_shared<Entries>(*entries_);
    // The last copy may have been read on another thread until a moment ago.
    std::atomic_thread_fence(std::memory_order_acquire);
    ++revision_;
    return *entries_;
}

}  // namespace pelko::inline store
