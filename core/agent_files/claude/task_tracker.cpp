#include "core/agent_files/claude/task_tracker.h"

#include "base/json/value.h"
#include "base/json/view.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::claude_files {

using namespace agent_files;

namespace {

// Bounds on what a transcript can make the tracker hold. Once 96 calls are pending, further ones
// are not noted, so their results find no call and are ignored.
constexpr size_t pending_calls_limit = 96;
constexpr size_t call_id_limit_bytes = 256;
constexpr size_t status_word_limit_chars = 32;

template <class Json>
bool is_from_subagent(const Json& message) {
    return !message["parent_tool_use_id"].is_null();
}

/// "#12 [in_progress] Write the tests"
std::optional<TrackedTask> parse_task_list_line(std::string_view line) {
    // The line is taken apart from the left: "12" up to " [", "in_progress" up to "] ", and the
    // rest as the text. A line without "#" becomes empty here, fails the split and gives nothing.
    const auto id = text::split_first(text::strip_prefix(line, "#").value_or(""), " [");
    const auto status = id ? text::split_first(id->after, "] ") : std::nullopt;
    if (!status || status->after.empty() || id->before.size() > task_id_limit_bytes) {
        return std::nullopt;
    }
    return TrackedTask{std::string(id->before), clip_task_text(status->after),
                       task_status_from_text(status->before)};
}

std::optional<std::vector<TrackedTask>> parse_task_list_reply(std::string_view reply) {
    std::vector<TrackedTask> tasks;
    for (const auto line : text::split(reply, "\n")) {
        auto task = parse_task_list_line(line);
        if (task && tasks.size() < tasks_limit) tasks.push_back(*std::move(task));
    }
    // Only the exact sentence stands for an empty list. Any other reply without a task line gives
    // nothing, so that text which is not understood does not wipe the list.
    if (tasks.empty() && text::trim(reply) != "No tasks found") return std::nullopt;
    return tasks;
}

// The id is sought in the structured outcome first, under "task" and then at its top, and only
// then in the reply's wording: "Task #7 created" gives "7".
template <class Json>
std::optional<std::string> created_task_id(const Json& outcome, std::string_view reply) {
    if (auto id = task_id_of(outcome["task"]); !id.empty()) return id;
    if (auto id = task_id_of(outcome); !id.empty()) return id;
    const auto id = text::split_first(text::strip_prefix(reply, "Task #").value_or(""), " created");
    if (!id || id->before.size() > task_id_limit_bytes) return std::nullopt;
    return std::string(id->before);
}

}  // namespace

bool is_task_tool(std::string_view name) {
    return is_one_of(name, {"TaskCreate", "TaskUpdate", "TaskList", "TodoWrite"});
}

template <class Json>
void ClaudeTaskTracker::collect_claude_todos(const Json& message) {
    if (is_from_subagent(message)) return;
    for (const auto& block : message["message"]["content"].elements()) {
        const std::string id(block["id"].string_or());
        if (block["type"].string_or() != "tool_use" || id.empty() ||
            id.size() > call_id_limit_bytes || pending_.size() >= pending_calls_limit) {
            continue;
        }
        const auto tool = block["name"].string_or();
        const auto& input = block["input"];
        if (tool == "TaskCreate") {
            pending_[id] = TaskCreate{task_text_of(input)};
        } else if (tool == "TaskUpdate") {
            const auto status =
                text::first_chars(input["status"].string_or(), status_word_limit_chars);
            // A field that the call leaves out is stored empty, which `apply` later takes as no
            // change.
            pending_[id] = TaskUpdate{task_id_of(input), task_text_of(input), std::string(status)};
        } else if (tool == "TaskList") {
            pending_[id] = TaskList{};
        } else if (tool == "TodoWrite") {
            if (auto tasks = parse_task_items(input["todos"])) pending_[id] = TodoWrite{*tasks};
        }
    }
}

template <class Json>
std::optional<std::vector<AgentTask>> ClaudeTaskTracker::apply_claude_tool_result(
    const Json& message, const Json& block) {
    const auto pending = pending_.find(block["tool_use_id"].string_or());
    if (pending == pending_.end() || is_from_subagent(message)) return std::nullopt;
    // The call is taken out before the result is judged, so a failed one does not stay pending,
    // and a second result with the same id finds nothing.
    const auto call = std::move(pending_.extract(pending).mapped());

    // A transcript and the live stream spell this member differently.
    const auto& outcome =
        message[message.has("toolUseResult") ? "toolUseResult" : "tool_use_result"];
    // A missing "success" is not a failure: `as_bool` then gives no value, which does not equal
    // false.
    if (block["is_error"].is_true() || outcome["success"].as_bool() == false) return std::nullopt;
    const auto reply = block["content"].string_or();
    // A false here becomes `nullopt`, meaning there is nothing to report. That differs from an
    // empty list, which tells the caller that no tasks are left.
    if (!std::visit([&](const auto& tool) { return apply(tool, outcome, reply); }, call)) {
        return std::nullopt;
    }
    return shown_tasks(tasks_);
}

template <class Json>
bool ClaudeTaskTracker::apply(const TaskCreate& call, const Json& outcome, std::string_view reply) {
    const auto id = created_task_id(outcome, reply);
    // The text in the outcome wins, and the call's own text fills in when the outcome has none.
    const auto text = text::non_empty(task_text_of(outcome["task"])).value_or(call.text);
    if (!id || text.empty()) return false;
    TrackedTask task{*id, text, task_status_from_text(outcome["task"]["status"].string_or())};
    // A known id is overwritten in its place, so the list keeps its order and holds no duplicate.
    // At `tasks_limit` a new task is left out, and the list is still reported.
    if (auto* known = find_by(tasks_, *id, &TrackedTask::id)) {
        *known = std::move(task);
    } else if (tasks_.size() < tasks_limit) {
        tasks_.push_back(std::move(task));
    }
    return true;
}

template <class Json>
bool ClaudeTaskTracker::apply(const TaskUpdate& call, const Json& outcome, std::string_view) {
    const auto task = std::ranges::find(tasks_, call.id, &TrackedTask::id);
    if (call.id.empty() || task == tasks_.end()) return false;
    // The status that the result says was reached wins over the one the call asked for.
    const auto status = outcome["statusChange"]["to"].string_or(call.status);
    if (status == "deleted") {
        // Erasing invalidates `task`, so this must return before the lines below use it.
        tasks_.erase(task);
        return true;
    }
    if (!status.empty()) task->status = task_status_from_text(status);
    if (!call.text.empty()) task->text = call.text;
    return true;
}

// Tries the outcome's "tasks", then the outcome itself, then the reply's text. The first that
// parses replaces the whole list, dropping tasks it does not name; if none does, the old list
// stays.
template <class Json>
bool ClaudeTaskTracker::apply(const TaskList&, const Json& outcome, std::string_view reply) {
    auto tasks = parse_task_items(outcome["tasks"]);
    if (!tasks) tasks = parse_task_items(outcome);
    if (!tasks) tasks = parse_task_list_reply(reply);
    if (tasks) tasks_ = *tasks;
    return tasks.has_value();
}

template <class Json>
bool ClaudeTaskTracker::apply(const TodoWrite& call, const Json&, std::string_view) {
    tasks_ = call.tasks;
    return true;
}

// The template bodies stand in this file, so callers elsewhere can link only against the types
// instantiated here. Another JSON type needs its own pair of lines, which bring in the `apply`
// overloads as well.
template void ClaudeTaskTracker::collect_claude_todos(const json::View&);
template void ClaudeTaskTracker::collect_claude_todos(const json::Value&);
template std::optional<std::vector<AgentTask>> ClaudeTaskTracker::apply_claude_tool_result(
    const json::View&, const json::View&);
template std::optional<std::vector<AgentTask>> ClaudeTaskTracker::apply_claude_tool_result(
    const json::Value&, const json::Value&);

}  // namespace pelko::claude_files
