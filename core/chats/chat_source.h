#pragma once

#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "base/utility.h"
#include "core/agent_files/claude/catalog.h"
#include "core/chats/chat_list.h"
#include "core/chats/search.h"

/// How each agent takes part in building the chat list.
namespace pelko::chats {

struct ChatEntry {
    SessionSummary summary;
    /// A Claude chat's prompts and reply, which a search covers before the `search_texts`. The
    /// Claude source keeps it for as long as the list lives, which spares a list of ten thousand
    /// chats as many counts up and down.
    const claude_files::CatalogEntry* transcript = nullptr;
    /// What else a search covers, beside the summary's own texts.
    std::vector<std::string> search_texts;
    /// A stored chat whose summary holds only its `archive` and `routine` until the list takes
    /// it: its other texts are the `transcript`'s, and most chats of a search are never shown.
    bool pending = false;

    std::string_view id() const { return pending ? transcript->id : summary.id; }
};

/// The ids of the chats that are spoken for. Their texts live in one arena, which the list frees
/// at once, and the set holds views of them.
class SeenIds {
public:
    /// False when the id was spoken for already.
    bool insert(std::string_view id) {
        // A copy for an id that is there already is lost until the end: few are.
        auto* copy = static_cast<char*>(arena_.allocate(std::max<size_t>(id.size(), 1), 1));
        std::ranges::copy(id, copy);
        return ids_.insert(std::string_view(copy, id.size())).second;
    }
    bool contains(std::string_view id) const { return ids_.contains(id); }
    void reserve(size_t count) { ids_.reserve(count); }
    size_t size() const { return ids_.size(); }

private:
    std::pmr::monotonic_buffer_resource arena_;
    boost::unordered_flat_set<std::string_view, TextHash> ids_;
};

/// One list in the making.
struct Gathering {
    const ChatListRequest& request;
    const SearchTerms terms;
    std::vector<ChatEntry> entries;
    /// The chats that are spoken for. The first to add an id lists that chat.
    SeenIds seen;
    ById<std::string> parents;  ///< The chat that started each sub-agent's chat.

    bool wants_subagents() const {
        return request.archive && request.archive != ArchiveScope::Chats;
    }
};

/// A chat of the snapshot, with what the agent's source needs to know about it.
struct LiveChat {
    Session session;
    std::optional<std::string> transcript;

    std::optional<Timestamp> last_activity() const {
        return parse_rfc3339(session.last_active.value_or(session.since));
    }
};

/// Lives for one list. All of it runs without the core lock.
class ChatSource {
public:
    virtual ~ChatSource() = default;

    /// Whether the session is the agent's own business and no chat of the user.
    virtual bool is_internal(const LiveChat&) { return false; }
    /// Whether the user archived the settled chat in the agent's own application.
    virtual bool is_archived(const LiveChat& chat) = 0;
    /// Adds what the agent's files know of a live chat.
    virtual void describe(const LiveChat& chat, ChatEntry& entry) = 0;
    /// Appends the chats of the agent's own store that nobody has spoken for.
    virtual void add_stored_chats() = 0;
};

std::unique_ptr<ChatSource> claude_chat_source(Core& core, Gathering& list);
std::unique_ptr<ChatSource> codex_chat_source(Core& core, Gathering& list);
std::unique_ptr<ChatSource> antigravity_chat_source(Core& core, Gathering& list);

}  // namespace pelko::chats
