#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

/// Claude Code's scheduled tasks: one folder each in "scheduled-tasks" of its home, described by
/// the front matter of the folder's "SKILL.md".
namespace pelko::claude_files {

struct ScheduledTask {
    std::string folder_name;
    std::string name;  ///< From the front matter, else the folder's name.
    std::string description;
    std::optional<std::string> schedule;  ///< Its "schedule", else its "cron".
    bool operator==(const ScheduledTask&) const = default;
};

/// The tasks whose "SKILL.md" begins with front matter, in the folder's order.
std::vector<ScheduledTask> read_claude_scheduled_tasks(const Path& claude_home);

/// The task whose folder's name occurs in the prompt of a scheduled turn, the longest name first.
/// Reads one "SKILL.md" at most, and takes it for empty when it cannot be read.
std::optional<ScheduledTask> scheduled_task_for_prompt(const Path& claude_home,
                                                       std::string_view prompt);

/// The value of the first line of the front matter whose key, before its first ":", is `key`;
/// without its quotes.
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);

}  // namespace pelko::claude_files
