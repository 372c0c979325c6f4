#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/time.h"
#include "base/utility.h"
#include "core/records/session.h"

namespace pelko::projects {
struct ProjectRoot;
}

namespace pelko::inline store {

/// What the core knows of one running or recent agent session. It lives in memory only.
struct SessionRecord {
    /// The stored view. A snapshot works out its title, pin and abilities from the members below.
    Session session;
    std::optional<std::string> title;
    /// The agent's own history file: a Claude Code transcript or a Codex rollout.
    std::optional<std::string> transcript;
    /// Where the chat's folder stood in its git checkout when that was last read from disk, so that
    /// its project can be worked out under the lock. Null for a folder that was not looked up.
    std::shared_ptr<const projects::ProjectRoot> checkout;
    std::optional<Timestamp> active_at;

    bool app_driven = false;     ///< Pelko started the session and drives its process.
    bool closed = false;         ///< Its process has ended; a reply starts it again.
    bool interjectable = false;  ///< Its hooks reach us, so a running turn takes notes and stops.
    bool replyable = false;      ///< Somebody else's session that can take a reply now.
    bool dormant = false;        ///< Idle, and shown only while something refers to it.

    const std::string& id() const { return session.id; }
};

/// The session records in the order of their arrival, indexed by id. A record stays at its address
/// until it is erased; its id must not be changed in place.
class SessionList {
public:
    SessionRecord* find(std::string_view id);
    const SessionRecord* find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != nullptr; }

    /// Replaces the record of the same id where it stands, or appends.
    SessionRecord& put(SessionRecord record);
    bool erase(std::string_view id);

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    auto begin() { return records_.begin(); }
    auto end() { return records_.end(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

    SessionList() = default;
    SessionList(SessionList&&) = default;
    SessionList& operator=(SessionList&&) = default;

private:
    std::list<SessionRecord> records_;
    std::unordered_map<std::string, std::list<SessionRecord>::iterator, TextHash, std::equal_to<>>
        by_id_;
};

}  // namespace pelko::inline store
