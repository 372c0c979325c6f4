#pragma once

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/agent_files/claude/task_tracker.h"
#include "core/agent_files/claude/transcript_index.h"

namespace pelko::claude_files {

/// Rebuilds the to-do lists of a conversation from its task-tool traffic. One "Tasks" item stands
/// where a turn first had a list and follows its changes; the next prompt starts another.
class TaskReplay {
public:
    /// Catches up with the branch. While that only grows, only its new lines are read.
    void replay_claude_tasks(const TranscriptIndex& index, std::span<const EntryIndex> branch,
                             const Descriptor& file);

    /// The "Tasks" item that follows the entry's own items, or null.
    const ThreadItem* item_after(EntryIndex entry) const;
    const ClaudeTaskTracker& tracker() const { return tracker_; }

private:
    struct Step {
        EntryIndex entry;
        EntryIndex anchor;  ///< The entry of the branch at which its outcome shows.
        bool operator==(const Step&) const = default;
    };

    static std::vector<Step> steps_of(const TranscriptIndex& index,
                                      std::span<const EntryIndex> branch);
    bool needs(EntryKind kind) const;
    void replay_line(EntryKind kind, json::View line, EntryIndex anchor);
    void show(std::vector<AgentTask> tasks, json::View line, EntryIndex anchor);

    std::vector<Step> replayed_;
    ClaudeTaskTracker tracker_;
    std::map<EntryIndex, ThreadItem> items_;
    std::optional<EntryIndex> open_item_;
};

}  // namespace pelko::claude_files
