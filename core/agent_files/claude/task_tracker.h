#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/agent_files/task_items.h"

namespace pelko::claude_files {

/// Whether Claude Code changes or reads its to-do list with the tool.
bool is_task_tool(std::string_view name);

/// Follows one chat's to-do list by pairing each call of a task tool with its result. A message is
/// a transcript line or a message of the live stream, as a `json::View` or a `json::Value`; those
/// of sub-agents are ignored, and so is whatever cannot be understood.
class ClaudeTaskTracker {
public:
    /// Notes the task-tool calls of an assistant message.
    template <class Json>
    void collect_claude_todos(const Json& message);

    /// Takes one "tool_result" block of a user message. Gives the whole list, which may be empty,
    /// when the block changed or restated it.
    template <class Json>
    std::optional<std::vector<AgentTask>> apply_claude_tool_result(const Json& message,
                                                                   const Json& block);

    bool has_pending_calls() const { return !pending_.empty(); }
    /// After a new prompt, no result will come for the calls before it.
    void drop_pending_calls() { pending_.clear(); }

private:
    using Tasks = std::vector<agent_files::TrackedTask>;

    struct TaskCreate {
        std::string text;
    };
    struct TaskUpdate {
        std::string id;
        std::string text;
        std::string status;
    };
    struct TaskList {};
    struct TodoWrite {
        Tasks tasks;
    };
    using PendingTaskTool = std::variant<TaskCreate, TaskUpdate, TaskList, TodoWrite>;

    /// Each says whether there is a list to report.
    template <class Json>
    bool apply(const TaskCreate& call, const Json& outcome, std::string_view reply);
    template <class Json>
    bool apply(const TaskUpdate& call, const Json& outcome, std::string_view reply);
    template <class Json>
    bool apply(const TaskList& call, const Json& outcome, std::string_view reply);
    template <class Json>
    bool apply(const TodoWrite& call, const Json& outcome, std::string_view reply);

    Tasks tasks_;
    std::map<std::string, PendingTaskTool, std::less<>> pending_;  ///< By the id of the call.
};

}  // namespace pelko::claude_files
