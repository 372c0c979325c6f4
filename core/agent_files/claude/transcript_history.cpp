/*
 * Serves pages of a chat and its task list from per-file state that is kept between calls. Both
 * entry points take the same path: open the file, fetch or create its cached state, lock that
 * state, bring it up to date with the disk, then read from it. One mutex guards the list of cached
 * files and is held only for lookups; each state has its own, held while the file is read, so that
 * a slow read holds up no other transcript.
 */
#include "core/agent_files/claude/transcript_history.h"

#include "base/files.h"
#include "core/agent_files/claude/task_replay.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/thread_items.h"

namespace pelko::claude_files {

constexpr size_t indexes_kept = 8;
constexpr size_t seam_bytes = 256;

/// One transcript, as far as it has been read. Callers hold `mutex`.
class TranscriptIndexes::Transcript {
public:
    // Members are initialised in the order of their declaration, so `is_subagent_` must stay
    // declared before `index_`.
    explicit Transcript(const Path& path)
        : is_subagent_(path.parent_path().filename() == "subagents"), index_(is_subagent_) {}

    void catch_up(const Descriptor& file) {
        const auto status = files::status(file).value_or(files::Status{});
        if (!has_only_grown(file, status)) {
            index_ = TranscriptIndex(is_subagent_);
            branch_.clear();
            side_results_.clear();
            tasks_ = {};
        }
        status_ = status;
        if (status.size <= index_.indexed_bytes()) return;
        index_.extend(file);
        // Taken after `extend`, as it is measured back from the new end of the index. The branch
        // comes before the two steps that read it.
        seam_ = read_seam(file);
        branch_ = index_.branch();
        side_results_ = index_.side_results(branch_);
        tasks_.replay_claude_tasks(index_, branch_, file);
    }

    /// The results of the call on that line that lie off the branch.
    auto side_results_of(EntryIndex call) const {
        const auto results = std::ranges::equal_range(side_results_, call, {},
                                                      &std::pair<EntryIndex, EntryIndex>::first);
        return results | std::views::values;
    }

    ThreadPage page(const Descriptor& file, std::optional<std::string_view> before, size_t limit,
                    std::span<const CallResult> ended) const {
        const auto cursor = before ? index_.find(*before) : std::nullopt;
        // The loop steps back before it reads, so the cursor's own line is not shown again. A uuid
        // that is indexed but lies off the branch also ends up at the newest page.
        auto entry = cursor ? std::ranges::find(branch_, *cursor) : branch_.end();

        ThreadPage page;
        std::vector<ThreadItem> newest_first;
        size_t visible = 0;
        json::Parser parser;
        // A call's result comes after it, so it is met first. Read from the newest line, the
        // calls without one have yet to finish, until a line that the agent or the user could
        // only write once they had: their words, or one that cannot be read.
        std::vector<CallResult> results;
        bool awaits_results = entry == branch_.end();
        while (entry != branch_.begin()) {
            for (const auto result : side_results_of(*--entry)) {
                std::ranges::move(tool_call_results(index_.read(file, result, parser)),
                                  std::back_inserter(results));
            }
            const auto line = index_.read(file, *entry, parser);
            std::ranges::move(tool_call_results(line), std::back_inserter(results));
            auto items = parse_claude_transcript_line(line, {results, awaits_results, ended});
            // Updated after the line was parsed: in a reply with words and calls on one line,
            // those calls can still be pending, while calls on older lines cannot.
            awaits_results = awaits_results && line.exists() && !transcript_user_text(line) &&
                             !holds_more_than_calls(line);
            if (const auto* tasks = tasks_.item_after(*entry)) items.push_back(*tasks);
            for (auto& item : items | std::views::reverse) {
                // Text, tool, tool, text counts as 3. The check of `visible` also keeps `back()`
                // off an empty vector.
                const bool extends_run = agent_files::is_tool_activity(item) && visible > 0 &&
                                         agent_files::is_tool_activity(newest_first.back());
                if (!extends_run) ++visible;
                newest_first.push_back(std::move(item));
            }
            // Stops early only at an item that is no tool activity, so that a run is not split.
            // With a limit of 2, a text and two tool lines already reach it, but reading goes on
            // to the next text, which makes 3.
            if (visible >= limit && !items.empty() &&
                newest_first.back().role != ThreadRole::Activity) {
                if (entry != branch_.begin()) page.before = line["uuid"].copy_string();
                break;
            }
        }
        std::ranges::reverse(newest_first);
        page.items = agent_files::collect_thread_items(std::move(newest_first));
        return page;
    }

    const ClaudeTaskTracker& tracker() const { return tasks_.tracker(); }

    std::mutex mutex;

private:
    bool has_only_grown(const Descriptor& file, const files::Status& status) const {
        if (status.inode != status_.inode || status.size < index_.indexed_bytes()) return false;
        if (status.modified == status_.modified && status.size == status_.size) return true;
        // A new time with no bytes past the index is taken to mean that the indexed part was
        // written over, so this gives false and everything is read again.
        return status.size > index_.indexed_bytes() && read_seam(file) == seam_;
    }

    /// The last bytes that were indexed. They differ in a file that was written anew and longer.
    std::string read_seam(const Descriptor& file) const {
        // With 1000 bytes indexed this reads bytes 744 to 999; with 100 indexed the minimum keeps
        // the offset from going below zero.
        const auto length = std::min<uint64_t>(seam_bytes, index_.indexed_bytes());
        return files::read_at(file, index_.indexed_bytes() - length, length).value_or("");
    }

    const bool is_subagent_;
    files::Status status_;
    std::string seam_;
    TranscriptIndex index_;
    std::vector<EntryIndex> branch_;
    std::vector<std::pair<EntryIndex, EntryIndex>> side_results_;  ///< By the call's line.
    TaskReplay tasks_;
};

ThreadPage TranscriptIndexes::page(const Path& path, std::optional<std::string_view> before,
                                   size_t limit, std::span<const CallResult> ended) {
    const auto file = open(path);
    if (!file) return {};
    const auto transcript = use(path);
    const std::lock_guard lock(transcript->mutex);
    transcript->catch_up(*file);
    return transcript->page(*file, before, limit, ended);
}

ClaudeTaskTracker TranscriptIndexes::tracker(const Path& path) {
    const auto file = open(path);
    if (!file) return {};
    const auto transcript = use(path);
    const std::lock_guard lock(transcript->mutex);
    transcript->catch_up(*file);
    return transcript->tracker();
}

Result<Descriptor> TranscriptIndexes::open(const Path& path) {
    auto file = files::open_to_read(path);
    const std::lock_guard lock(mutex_);
    // This drops only the list's share; a thread that is reading the transcript keeps it alive
    // through its own pointer.
    if (!file) recent_.remove_if([&](const auto& known) { return known.first == path; });
    return file;
}

std::shared_ptr<TranscriptIndexes::Transcript> TranscriptIndexes::use(const Path& path) {
    const std::lock_guard lock(mutex_);
    const auto known = std::ranges::find(recent_, path, &decltype(recent_)::value_type::first);
    if (known != recent_.end()) {
        recent_.splice(recent_.begin(), recent_, known);
    } else {
        recent_.emplace_front(path, std::make_shared<Transcript>(path));
        // The ninth transcript pushes out the one unused for longest, which is then read whole at
        // its next use.
        if (recent_.size() > indexes_kept) recent_.pop_back();
    }
    return recent_.front().second;
}

}  // namespace pelko::claude_files
