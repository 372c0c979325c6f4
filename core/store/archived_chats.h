#pragma once

#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>

#include "core/records/session.h"
#include "core/store/ids.h"

namespace pelko::inline store {

/// The summaries of the chats that the user archived, in the order of their ids.
///
/// There may be many thousands, so a copy shares them with the original: take one under the core
/// lock, and search or write it after the lock is released.
class ArchivedChats {
public:
    using Entries = ById<std::shared_ptr<const SessionSummary>>;

    ArchivedChats() = default;
    explicit ArchivedChats(std::map<std::string, SessionSummary> saved);
    ArchivedChats(const ArchivedChats& other);
    ArchivedChats& operator=(const ArchivedChats& other);
    ArchivedChats(ArchivedChats&&) noexcept = default;
    ArchivedChats& operator=(ArchivedChats&&) noexcept = default;
    ~ArchivedChats() = default;

    const SessionSummary* find(std::string_view chat_id) const;
    bool contains(std::string_view chat_id) const { return entries_->contains(chat_id); }
    size_t size() const { return entries_->size(); }
    bool empty() const { return entries_->empty(); }

    const Entries& entries() const { return *entries_; }
    /// A range of `const SessionSummary&`.
    auto summaries() const {
        return std::views::transform(
            entries(), [](const auto& entry) -> const SessionSummary& { return *entry.second; });
    }

    void put(SessionSummary summary);
    bool erase(std::string_view chat_id);

    /// Counts the changes since start-up.
    std::uint32_t revision() const { return revision_; }

private:
    Entries& entries_to_change();

    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
    std::uint32_t revision_ = 0;
    /// Whether a copy may still read the entries, so that a change leaves them to it and writes
    /// its own. Copies and changes both hold the core lock; how many still share the entries is
    /// no such sign, as a copy let go on another thread tells nothing of what it read before.
    mutable bool shared_ = false;
};

}  // namespace pelko::inline store
