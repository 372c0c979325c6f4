/*
 * Turns a branch of the transcript into steps, feeds their lines to the task tracker, and keeps
 * each list it reports in an item filed under a branch entry. `needs` decides from an entry's kind
 * whether its line is read from the file at all. The steps replayed, the tracker, the items and
 * the open item describe one replay together, so they are reset together.
 */
#include "core/agent_files/claude/task_replay.h"

#include <fmt/format.h>

#include "base/utility.h"
#include "core/agent_files/claude/transcript_line.h"

namespace pelko::claude_files {

void TaskReplay::replay_claude_tasks(const TranscriptIndex& index,
                                     std::span<const EntryIndex> branch, const Descriptor& file) {
    auto steps = steps_of(index, branch);
    // The earlier steps must be a prefix of the new ones. After steps for 1, 2, 3, a branch giving
    // 1, 2, 3, 5 reads only 5, while one giving 1, 2, 4 clears everything and starts over.
    if (std::ranges::mismatch(replayed_, steps).in1 != replayed_.end()) *this = {};
    json::Parser parser;
    for (const auto [entry, anchor] : std::span(steps).subspan(replayed_.size())) {
        // Asked step by step, since the lines replayed before decide whether calls are pending or
        // an item is open.
        const auto kind = index.kind(entry);
        if (needs(kind)) replay_line(kind, index.read(file, entry, parser), anchor);
    }
    replayed_ = std::move(steps);
}

const ThreadItem* TaskReplay::item_after(EntryIndex entry) const {
    return lookup(items_, entry);
}

std::vector<TaskReplay::Step> TaskReplay::steps_of(const TranscriptIndex& index,
                                                   std::span<const EntryIndex> branch) {
    // Steps come out in index order, whatever the order of `branch`. With 4, 5 and 7 on the
    // branch, 4 a task call and 6 a result whose parent is 4, the steps are 4, 5, 6, 7, and 6 is
    // anchored at 4.
    std::vector<bool> on_branch(index.size());
    for (const auto entry : branch) on_branch[entry] = true;

    std::vector<Step> steps;
    steps.reserve(branch.size());
    for (EntryIndex entry = 0; entry < index.size(); ++entry) {
        if (on_branch[entry]) {
            steps.push_back({entry, entry});
        } else if (index.kind(entry) == EntryKind::ToolResult) {
            // Of calls made side by side, all results but one hang on side branches.
            const auto call = index.parent(entry);
            if (call && on_branch[*call] && index.kind(*call) == EntryKind::TaskCall) {
                steps.push_back({entry, *call});
            }
        }
    }
    return steps;
}

bool TaskReplay::needs(EntryKind kind) const {
    switch (kind) {
        case EntryKind::TaskCall:
            return true;
        // A result matters only while a call waits for it, and a prompt only while there is a call
        // to drop or an item to close, so other such lines cost no read.
        case EntryKind::ToolResult:
            return tracker_.has_pending_calls();
        case EntryKind::User:
            return tracker_.has_pending_calls() || open_item_;
        default:
            return false;
    }
}

void TaskReplay::replay_line(EntryKind kind, json::View line, EntryIndex anchor) {
    if (kind == EntryKind::TaskCall) {
        tracker_.collect_claude_todos(line);
    } else if (kind == EntryKind::ToolResult) {
        for (const auto block : line["message"]["content"].elements()) {
            if (block["type"].string_or() != "tool_result") continue;
            auto tasks = tracker_.apply_claude_tool_result(line, block);
            if (tasks) show(*std::move(tasks), line, anchor);
        }
    } else if (!line["isCompactSummary"].is_true() && transcript_user_text(line)) {
        tracker_.drop_pending_calls();
        // Only the key is forgotten. The item stays where it is, and the next list opens a new one
        // at its own anchor.
        open_item_.reset();
    }
}

void TaskReplay::show(std::vector<AgentTask> tasks, json::View line, EntryIndex anchor) {
    if (tasks.empty()) {
        // An emptied list takes its item away. A later list in the same turn then opens one at its
        // own anchor, not at the old place.
        if (open_item_) items_.erase(*open_item_);
        open_item_.reset();
        return;
    }
    // The first list of a turn fixes the place: lists anchored at 4 and then 9 both go to the item
    // at 4, which keeps the id and time of the first line.
    open_item_ = open_item_.value_or(anchor);
    auto& item = items_[*open_item_];
    if (!item.tasks) {
        item = {.id = fmt::format("tasks-{}", line["uuid"].string_or()),
                .role = ThreadRole::Activity,
                .text = "Tasks",
                .at = std::string(line["timestamp"].string_or())};
    }
    item.tasks = std::move(tasks);
}

}  // namespace pelko::claude_files
