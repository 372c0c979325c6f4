#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "core/agent_files/archive_state.h"

/// The editor's list of conversations. Every call blocks, and opens the database afresh.
namespace pelko::antigravity_files {

struct Conversation {
    std::string id;
    std::string title;
    std::string preview;
    /// The first of its workspace folders.
    std::optional<std::string> folder;
    bool several_folders = false;
    std::optional<std::string> parent_id;
    std::optional<Timestamp> last_modified;
    std::optional<Timestamp> last_user_input;
    bool running = false;
    /// Its turn has ended, but work that the turn began may go on.
    bool not_fully_idle = false;
    agent_files::ArchiveState archive;

    bool archived_after_last_input() const {
        return archive.archived_after(last_user_input.value_or(Timestamp::min()));
    }
};

enum class Nesting { TopLevel, SubConversations };

inline constexpr int64_t all_conversations = std::numeric_limits<int64_t>::max();

/// The most recently changed first. A row that does not read is left out; a database that fails
/// gives nothing rather than a part of the list.
std::optional<std::vector<Conversation>> read_antigravity_conversations(
    const Path& gemini_home, int64_t limit, Nesting nesting = Nesting::TopLevel);

/// Looks among the `limit` most recent top-level conversations.
std::optional<Conversation> find_antigravity_conversation(const Path& gemini_home,
                                                          std::string_view id, int64_t limit = 400);

std::optional<Timestamp> antigravity_last_user_input(const Path& gemini_home, std::string_view id);

/// Whether the editor keeps a summary of a conversation of that id, however old.
bool antigravity_conversation_listed(const Path& gemini_home, std::string_view id);

/// A time as the editor writes it; nothing for its "zero" time.
std::optional<Timestamp> parse_antigravity_time(std::string_view text);

}  // namespace pelko::antigravity_files
