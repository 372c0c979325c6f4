/*
 * Finds scheduled tasks by going through the folders under "scheduled-tasks" and reading the head
 * of each "SKILL.md" line by line. The listing leaves out a folder unless its file has both an
 * opening and a closing "---". The lookup by prompt matches folder names before it opens a file,
 * and then accepts whatever that file holds. Both build their result in `task_from`, so the same
 * fallbacks apply.
 */
#include "core/agent_files/claude/scheduled_tasks.h"

#include "base/files.h"
#include "base/text.h"

namespace pelko::claude_files {
namespace {

Path tasks_folder(const Path& claude_home) {
    return claude_home / "scheduled-tasks";
}

// A fallback applies only when a key is absent: a "name:" with nothing after it counts as given.
// The folder's name is moved into the task first, so later lines must read `task.folder_name` and
// not the parameter.
ScheduledTask task_from(std::string folder_name, std::string_view front_matter) {
    ScheduledTask task{.folder_name = std::move(folder_name)};
    task.name = front_matter_value(front_matter, "name").value_or(task.folder_name);
    task.description = front_matter_value(front_matter, "description").value_or("");
    task.schedule = front_matter_value(front_matter, "schedule");
    if (!task.schedule) task.schedule = front_matter_value(front_matter, "cron");
    return task;
}

}  // namespace

// Splitting at the first ":" keeps later ones in the value: `name: "Build: nightly"` gives `Build:
// nightly`. Spaces are trimmed before quotes, so spaces inside the quotes stay.
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
    for (const auto line : text::lines(front_matter)) {
        const auto halves = text::split_first(line, ":");
        if (!halves || text::trim(halves->before) != key) continue;
        return std::string(text::trim(text::trim(halves->after), U"\"'"));
    }
    return std::nullopt;
}

std::vector<ScheduledTask> read_claude_scheduled_tasks(const Path& claude_home) {
    std::vector<ScheduledTask> tasks;
    for (const auto& entry : files::entries(tasks_folder(claude_home))) {
        const auto skill = files::read(entry.path / "SKILL.md");
        if (!skill) continue;
        const auto after_mark = text::strip_prefix(*skill, "---");
        if (!after_mark) continue;
        // The closing mark is sought past the opening one, so "---\nname: a\n---" leaves "\nname:
        // a" as front matter.
        const auto end = after_mark->find("\n---");
        if (end == std::string_view::npos) continue;
        tasks.push_back(task_from(text::lossy_utf8(entry.name), after_mark->substr(0, end)));
    }
    return tasks;
}

std::optional<ScheduledTask> scheduled_task_for_prompt(const Path& claude_home,
                                                       std::string_view prompt) {
    auto listed = files::list(tasks_folder(claude_home));
    if (!listed) return std::nullopt;
    // With folders "report" and "report-weekly", a prompt that names the second contains both
    // names, so the longer must be tried first.
    std::ranges::stable_sort(*listed, std::greater<>(),
                             [](const files::Entry& entry) { return entry.name.size(); });
    for (const auto& entry : *listed) {
        // Every string contains the empty one, so an empty name would match any prompt.
        if (entry.name.empty() || !prompt.contains(entry.name)) continue;
        const auto skill = files::read(entry.path / "SKILL.md").value_or("");
        const std::string_view text = skill;
        // The opening "---" stays in the text here. At the very start it has no line break before
        // it, so the search passes it, and having no ":" it yields no key.
        const auto end = text.find("\n---");
        return task_from(entry.name, end == std::string_view::npos ? text : text.substr(0, end));
    }
    return std::nullopt;
}

}  // namespace pelko::claude_files
