/*
 * Turns the task arrays that agents write as JSON into tracked tasks, and those into the rows a
 * chat shows. Parsing takes an element's text, id and status through separate helpers, which
 * accept several spellings of each field. Text passes through one clipping step, so a parsed task
 * is short and free of control characters.
 */
#include "core/agent_files/task_items.h"

#include "base/json/value.h"
#include "base/json/view.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::agent_files {

constexpr size_t task_text_limit_bytes = 317;

template <class Json>
std::optional<std::vector<TrackedTask>> parse_task_items(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<TrackedTask> tasks;
    for (const auto& element : list.elements()) {
        auto text = task_text_of(element);
        const auto status = element["status"].string_or();
        // A missing status reads as empty text, so that task stays and becomes Pending.
        if (text.empty() || status == "deleted") continue;
        tasks.push_back({task_id_of(element), std::move(text), task_status_from_text(status)});
        // Checked after adding, so skipped elements do not use up the limit.
        if (tasks.size() == tasks_limit) break;
    }
    return tasks;
}

template <class Json>
std::string task_text_of(const Json& task) {
    // The order is a preference: the first field with more than white space wins, and a blank
    // "subject" falls through to "content".
    for (const auto* name : {"subject", "content", "step", "text"}) {
        const auto text = text::trim(task[name].string_or());
        if (!text.empty()) return clip_task_text(text);
    }
    return {};
}

template <class Json>
std::string task_id_of(const Json& task) {
    for (const auto* name : {"taskId", "task_id", "id"}) {
        const auto& id = task[name];
        // A numeric id becomes its JSON text, so 7 and "7" give the same id.
        if (id.is_number()) return json::to_text(id);
        const auto text = id.string_or();
        // An overlong id is passed over, not cut, since two cut ids could become equal.
        if (!text.empty() && text.size() <= task_id_limit_bytes) return std::string(text);
    }
    return {};
}

// The templates are defined in this source file, so another `Json` type needs its own lines here
// to link.
template std::optional<std::vector<TrackedTask>> parse_task_items(const json::View&);
template std::optional<std::vector<TrackedTask>> parse_task_items(const json::Value&);
template std::string task_text_of(const json::View&);
template std::string task_text_of(const json::Value&);
template std::string task_id_of(const json::View&);
template std::string task_id_of(const json::Value&);

std::vector<AgentTask> shown_tasks(std::span<const TrackedTask> tasks) {
    std::vector<AgentTask> shown;
    for (const auto& task : tasks) shown.push_back({task.text, task.status});
    return shown;
}

std::string clip_task_text(std::string_view text) {
    std::string clipped;
    while (!text.empty()) {
        const auto [character, size] = text::first_char(text);
        const auto shown = text::is_control(character) ? " " : text.substr(0, size);
        // The ellipsis takes 3 bytes in UTF-8, so 317 and 3 make the promised 320. Testing before
        // a whole character is added keeps it from being split.
        if (clipped.size() + shown.size() > task_text_limit_bytes) return clipped + "…";
        clipped += shown;
        text.remove_prefix(size);
    }
    return clipped;
}

TaskStatus task_status_from_text(std::string_view word) {
    if (is_one_of(word, {"done", "completed"})) return TaskStatus::Completed;
    if (is_one_of(word, {"inProgress", "in_progress"})) return TaskStatus::InProgress;
    return TaskStatus::Pending;
}

}  // namespace pelko::agent_files
