#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "base/utility.h"

namespace pelko::claude_files {

/// What the chat list shows of a transcript, taken from its first and its last 64 KiB.
struct CatalogEntry {
    std::string id;
    std::string path;
    std::string cwd;
    std::string title;   ///< The one that the user gave, else the start of the first prompt.
    bool named = false;  ///< Whether the user gave that title.
    std::string first_prompt;
    std::string last_prompt;
    std::string last_reply;
    std::string entrypoint;  ///< How Claude Code was started for the first prompt.
    /// The prompts and the reply in lower case, ready to be searched.
    std::string lower_texts;
    std::uint64_t size = 0;
    Timestamp modified_at;
    std::string last_active;  ///< That time as a chat list spells it.
};

using CatalogEntries = std::vector<std::shared_ptr<const CatalogEntry>>;

/// A transcript that a chat's sub-agent wrote.
struct SubagentChat {
    std::shared_ptr<const CatalogEntry> entry;  ///< With the sub-agent's chat id.
    std::string parent_id;
};

/// The summaries of all transcripts, each kept while its file is unchanged. Any thread may call it.
class ClaudeCatalog {
public:
    /// Looks at every transcript, forgets those that are gone, and gives the chats that have a
    /// title, newest first.
    CatalogEntries refresh_claude_catalog(const Path& claude_home);
    /// The chats that have been read so far, without looking at any file.
    CatalogEntries known_chats() const;

    /// The chat as the last refresh found it, or null. Of several transcripts with its id, that is
    /// the first of `preferred` that is listed, else the newest: the one that the chat list
    /// shows, and that the chat's view and thread read.
    std::shared_ptr<const CatalogEntry> find(
        std::string_view chat_id, std::span<const std::string_view> preferred = {}) const;

    /// The summary of one transcript, a symbolic link followed; null when it cannot be read.
    std::shared_ptr<const CatalogEntry> session_transcript_scan(const Path& transcript);

    /// The newest transcript of each of Claude Code's projects.
    CatalogEntries newest_of_each_project(const Path& claude_home);

    /// The newest of the sub-agent chats that the given chats started.
    std::vector<SubagentChat> subagent_chats(const CatalogEntries& parents);

    /// Whether a first refresh has run to its end.
    bool is_loaded() const { return loaded_; }
    /// Whether a refresh since the last call found a chat new, gone, renamed or moved.
    bool take_history_changed() { return history_changed_.exchange(false); }

    /// How many transcripts the cache remembers, so that a test or a benchmark can see that it
    /// forgets deleted ones.
    size_t cached_transcripts() const;

private:
    /// What a refresh asks of every transcript is kept beside its entry: a refresh should not
    /// have to touch the entries of ten thousand unchanged chats.
    struct Cached {
        std::shared_ptr<const CatalogEntry> entry;
        std::uint64_t size = 0;
        Timestamp modified_at;
        bool is_chat = false;
        std::uint64_t last_seen = 0;  ///< The number of the refresh.
    };

    std::shared_ptr<const CatalogEntry> scan(const std::string& path, std::uint64_t size,
                                             Timestamp modified);
    void forget_missing(std::uint64_t refresh);
    void note_history(const CatalogEntries& chats);

    mutable std::mutex mutex_;  ///< Never held while a file is read.
    boost::unordered_flat_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
    CatalogEntries history_;  ///< What the last refresh gave.
    /// The same by id, newest first.
    std::unordered_map<std::string_view, CatalogEntries> history_by_id_;
    std::atomic<std::uint64_t> refreshes_ = 0;
    std::atomic<bool> loaded_ = false;
    std::atomic<bool> history_changed_ = false;
};

}  // namespace pelko::claude_files
