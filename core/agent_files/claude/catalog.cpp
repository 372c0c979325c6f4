/*
 * Keeps a summary of each transcript in memory and reads a file again only when its size or time
 * has changed. A refresh lists the project folders, matches them against the cache, scans what is
 * new or changed, drops the files that are gone, and then notes the result as the history that
 * lookups by chat id answer from. Other entry points scan single files or sub-agents' transcripts
 * into the same cache, so it can hold more than a refresh lists. One mutex guards cache and
 * history; it is held for lookups and updates, but not while transcripts are listed or read.
 */
#include "core/agent_files/claude/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/agent_app.h"
#include "core/agent_files/claude/locations.h"
#include "core/agent_files/claude/transcript_summary.h"

namespace pelko::claude_files {
namespace {

constexpr size_t subagents_limit = 600;
constexpr std::string_view transcript_extension = ".jsonl";

/// Calls `each` with the path, size and time of every transcript in the folder; the path lasts for
/// the call only. Every search comes through here for every chat, so this asks the open folder
/// directly and builds no `Path`.
template <class Each>
void each_transcript(const Path& folder, Each each) {
    // A folder that cannot be opened counts as one without transcripts.
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const Finally close([&] { ::closedir(listing); });
    // One buffer serves all names: it is cut back to the folder and the next name is added. That
    // is why a callback has to copy a path that it wants to keep.
    std::string path = folder.native() + '/';
    const size_t folder_length = path.size();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // A file called just ".jsonl" has no id before its extension and is passed over.
        if (!name.ends_with(transcript_extension) || name == transcript_extension) continue;
        // A link counts as the transcript that it leads to, which is read whole.
        struct stat status;
        // Also skips a file that vanished after it was listed, or a link that leads nowhere.
        if (::fstatat(::dirfd(listing), entry->d_name, &status, 0) != 0) continue;
        if (!S_ISREG(status.st_mode)) continue;
        path.resize(folder_length);
        path += name;
        // The nanoseconds are kept because the cache compares times for equality; in whole
        // seconds, two quick writes that leave the size alone would look like one.
        each(std::string_view(path), std::uint64_t(status.st_size),
             from_unix_seconds(status.st_mtim.tv_sec) + Duration(status.st_mtim.tv_nsec));
    }
}

void sort_newest_first(CatalogEntries& entries) {
    std::ranges::stable_sort(entries, std::greater{}, &CatalogEntry::modified_at);
}

// A transcript that fails this is still cached, so it is not read again at each refresh just to be
// left out.
bool is_a_chat(const CatalogEntry& entry) {
    return !entry.title.empty() || !entry.first_prompt.empty();
}

}  // namespace

CatalogEntries ClaudeCatalog::refresh_claude_catalog(const Path& claude_home) {
    // This refresh's number. Cache entries are stamped with it, and those left with a lower one
    // are the candidates for removal at the end.
    const auto refresh = ++refreshes_;
    // The paths share one buffer: most transcripts are as the last refresh left them, and theirs
    // is needed only for looking them up.
    struct Listed {
        // Offsets and not views, because the shared buffer may move while it grows. Views into it
        // are made only after the listing is complete.
        size_t path_start, path_size;
        std::uint64_t size;
        Timestamp modified;
        std::shared_ptr<const CatalogEntry> known;
        bool is_chat = false;
    };
    std::string paths;
    std::vector<Listed> transcripts;
    for (const auto& project : files::entries(claude_home / "projects")) {
        each_transcript(project.path,
                        [&](std::string_view path, std::uint64_t size, Timestamp modified) {
                            // The start has to be taken before the path is appended: with a first
                            // path of 40 characters, the second starts at 40.
                            transcripts.push_back({paths.size(), path.size(), size, modified});
                            paths += path;
                        });
    }
    const auto path_of = [&](const Listed& listed) {
        return std::string_view(paths).substr(listed.path_start, listed.path_size);
    };

    bool saw_every_cached = false;
    {
        const std::lock_guard lock(mutex_);
        size_t seen = 0;
        for (auto& listed : transcripts) {
            auto* cached = lookup(cache_, path_of(listed));
            if (!cached) continue;
            // Never lowered: a later refresh on another thread may have stamped the entry already,
            // and an older number would make that refresh take the file for one it had not seen.
            cached->last_seen = std::max(cached->last_seen, refresh);
            ++seen;
            // Both have to match. Otherwise `known` stays null, which is what sends the file to a
            // scan below.
            if (cached->size == listed.size && cached->modified_at == listed.modified) {
                listed.known = cached->entry;
                listed.is_chat = cached->is_chat;
            }
        }
        // A listed path matches one cache entry at most, so equal counts mean that the cache holds
        // nothing beyond the listing and the search for missing files can be skipped. With 5
        // cached and 4 seen, one has to be asked after. Changed files count as seen too.
        saw_every_cached = seen == cache_.size();
    }
    // Newest first, so that a list taken during the first scan has the chats that matter.
    std::ranges::stable_sort(transcripts, std::greater{}, &Listed::modified);

    CatalogEntries chats;
    chats.reserve(transcripts.size());
    for (auto& listed : transcripts) {
        auto& entry = listed.known;
        if (!entry) {
            // Returns what it has, without forgetting files or noting history, so a partial list
            // does not replace the full one. What was scanned up to here stays cached, and the
            // next refresh need not read it again.
            if (is_cancelled()) return chats;
            entry = scan(std::string(path_of(listed)), listed.size, listed.modified);
            // A transcript that could not be summarized has no entry, and is left out.
            listed.is_chat = entry && is_a_chat(*entry);
        }
        if (listed.is_chat) chats.push_back(std::move(entry));
    }
    if (!saw_every_cached) forget_missing(refresh);
    note_history(chats);
    return chats;
}

CatalogEntries ClaudeCatalog::known_chats() const {
    CatalogEntries chats;
    const std::lock_guard lock(mutex_);
    for (const auto& [path, cached] : cache_) {
        // The cache also holds sub-agents' transcripts, which are told apart by their folder. The
        // entry can be dereferenced because `scan` stores only those that it managed to read.
        if (is_a_chat(*cached.entry) && !path.contains("/subagents/"))
            chats.push_back(cached.entry);
    }
    sort_newest_first(chats);
    return chats;
}

std::shared_ptr<const CatalogEntry> ClaudeCatalog::find(
    std::string_view chat_id, std::span<const std::string_view> preferred) const {
    const std::lock_guard lock(mutex_);
    // Answers from the last refresh that ran to its end, not from the cache, so a chat scanned
    // since then is not found yet.
    const auto* chats = lookup(history_by_id_, chat_id);
    if (!chats) return nullptr;
    // The caller's order decides: the first preferred path that the chat has wins. If it has none
    // of them, the newest transcript is taken, which `note_history` put in front.
    for (const auto path : preferred) {
        const auto named = std::ranges::find(*chats, path, &CatalogEntry::path);
        if (named != chats->end()) return *named;
    }
    return chats->front();
}

std::shared_ptr<const CatalogEntry> ClaudeCatalog::session_transcript_scan(const Path& transcript) {
    // The path need not lie in a project folder. The result goes into the cache, but not into the
    // history.
    const auto status = files::status(transcript);
    if (!status || status->kind != files::Kind::File) return nullptr;
    return scan(transcript.native(), status->size, status->modified);
}

CatalogEntries ClaudeCatalog::newest_of_each_project(const Path& claude_home) {
    CatalogEntries entries;
    for (const auto& project : files::entries(claude_home / "projects")) {
        struct Newest {
            std::string path;
            std::uint64_t size;
            Timestamp modified;
        };
        std::optional<Newest> newest;
        each_transcript(project.path,
                        [&](std::string_view path, std::uint64_t size, Timestamp modified) {
                            // The path is copied only when it takes the lead, as it lasts for this
                            // call alone. Of two equally new transcripts, the one listed first
                            // stays.
                            if (!newest || newest->modified < modified)
                                newest = Newest{std::string(path), size, modified};
                        });
        if (!newest) continue;
        // Entries with neither title nor prompt are returned here as well, unlike in a refresh.
        if (auto entry = scan(newest->path, newest->size, newest->modified))
            entries.push_back(entry);
    }
    return entries;
}

std::vector<SubagentChat> ClaudeCatalog::subagent_chats(const CatalogEntries& parents) {
    struct Found {
        std::string chat_id;
        const CatalogEntry* parent;
        Path path;
        files::Status status;
    };
    // Paths and times are collected for all parents first and nothing is read yet, so that the
    // limit below applies across all of them together. The pointers lead into `parents`, which is
    // untouched until the end.
    std::vector<Found> transcripts;
    for (const auto& parent : parents) {
        const auto folder = claude_subagents_dir(parent->path);
        if (!folder || !agent_files::is_id_token(parent->id, "-_")) continue;
        for (const auto& file : files::entries(*folder)) {
            // For "agent-a1b2.jsonl" the name is "a1b2", and the chat's id becomes the prefix, the
            // parent's id, a colon and "a1b2". Both parts have to pass as id tokens before they
            // are joined.
            const auto stem = text::strip_suffix(file.name, transcript_extension).value_or("");
            const auto name = text::strip_prefix(stem, "agent-").value_or("");
            if (file.kind != files::Kind::File || !agent_files::is_id_token(name, "-_")) continue;
            if (const auto status = files::status(file.path)) {
                transcripts.push_back({fmt::format("{}{}:{}", child_chat_prefix, parent->id, name),
                                       parent.get(), file.path, *status});
            }
        }
    }
    // Has to come before the cut to the limit, so that the oldest are the ones dropped.
    std::ranges::stable_sort(transcripts, std::greater{},
                             [](const Found& found) { return found.status.modified; });

    std::vector<SubagentChat> chats;
    for (const auto& found : transcripts | std::views::take(subagents_limit)) {
        const auto scanned = scan(found.path.native(), found.status.size, found.status.modified);
        // A sub-agent is kept for a title or a last reply; a first prompt alone does not do.
        if (!scanned || (scanned->title.empty() && scanned->last_reply.empty())) continue;
        // The scanned entry is shared with the cache. The id, title and folder set below belong to
        // this list only, so they go into a copy.
        auto entry = std::make_shared<CatalogEntry>(*scanned);
        entry->id = found.chat_id;
        if (entry->title.empty()) entry->title = "Sub-agent";
        if (entry->cwd.empty()) entry->cwd = found.parent->cwd;
        chats.push_back({std::move(entry), found.parent->id});
    }
    return chats;
}

size_t ClaudeCatalog::cached_transcripts() const {
    const std::lock_guard lock(mutex_);
    return cache_.size();
}

// Answers from the cache when size and time match, and reads the file otherwise. The mutex is
// taken twice and let go in between, so that a long read does not hold up others. Two threads may
// thus read the same file at once; the one that finishes last is what stays cached.
std::shared_ptr<const CatalogEntry> ClaudeCatalog::scan(const std::string& path, std::uint64_t size,
                                                        Timestamp modified) {
    std::shared_ptr<const CatalogEntry> earlier;
    if (const std::lock_guard lock(mutex_); auto* cached = lookup(cache_, path)) {
        // Marks the entry as in use, also for files that no refresh lists.
        cached->last_seen = refreshes_;
        earlier = cached->entry;
    }
    if (earlier && earlier->size == size && earlier->modified_at == modified) return earlier;

    auto summary = summarize_transcript(path, size, modified, earlier.get());
    // Nothing is stored on failure, and an entry from an earlier scan stays as it was.
    if (!summary) return nullptr;
    auto entry = std::make_shared<const CatalogEntry>(*std::move(summary));
    const std::lock_guard lock(mutex_);
    // Size and time are taken from the summary, not from the arguments, so later comparisons go by
    // what the entry itself says.
    cache_[path] = {entry, entry->size, entry->modified_at, is_a_chat(*entry), refreshes_};
    return entry;
}

/// Sub-agents' and other accounts' transcripts are not in a refresh's listing, so each of the
/// files that it did not see is asked after.
void ClaudeCatalog::forget_missing(std::uint64_t refresh) {
    std::vector<std::string> unseen;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [path, cached] : cache_) {
            // In refresh 7, an entry last stamped 6 is asked after. The paths are copied because
            // the cache may change once the mutex is released.
            if (cached.last_seen < refresh) unseen.push_back(path);
        }
    }
    // Asks the disk without holding the mutex. Files that still exist keep their entries.
    std::erase_if(unseen, [](const std::string& path) { return files::is_file(path); });
    const std::lock_guard lock(mutex_);
    for (const auto& path : unseen) cache_.erase(path);
}

void ClaudeCatalog::note_history(const CatalogEntries& chats) {
    const std::lock_guard lock(mutex_);
    // Compares pointers, not contents. An unchanged transcript comes back as the same cached
    // entry, so a refresh that found nothing new ends here cheaply.
    if (chats != history_) {
        auto earlier = std::exchange(history_by_id_, {});
        // The chats arrive newest first, so each id's list is in that order too, and `find` relies
        // on it for its first element.
        for (const auto& chat : chats) history_by_id_[chat->id].push_back(chat);
        // A chat is shown as its newest transcript, or as the one that its record names: a
        // change of any of them counts.
        const auto is_listed_alike = [&](const auto& by_id) {
            const auto* was = lookup(earlier, by_id.first);
            const auto is_alike = [](const auto& a, const auto& b) {
                return a->title == b->title && a->cwd == b->cwd;
            };
            // Pair by pair and in order, so an added transcript counts as a change, and so does a
            // swap of two with different titles. A newer time alone does not.
            return was && std::ranges::equal(*was, by_id.second, is_alike);
        };
        // The sizes are compared because the walk goes over the new ids only and would miss one
        // that vanished. The first load is not a change, as there was nothing to compare it with.
        if (loaded_ && (earlier.size() != history_by_id_.size() ||
                        !std::ranges::all_of(history_by_id_, is_listed_alike))) {
            history_changed_ = true;
        }
        history_ = chats;
    }
    // Also set when the list was the same, so that after a first refresh without chats the first
    // one to appear counts as a change.
    loaded_ = true;
}

}  // namespace pelko::claude_files
