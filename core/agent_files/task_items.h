#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/thread.h"

/// The task lists and plans that agents publish. `Json` is `json::View` or `json::Value`.
namespace pelko::agent_files {

inline constexpr size_t tasks_limit = 96;
inline constexpr size_t task_id_limit_bytes = 128;

struct TrackedTask {
    std::string id;  ///< The agent's own; empty for a task that came without one.
    std::string text;
    TaskStatus status = TaskStatus::Pending;
    bool operator==(const TrackedTask&) const = default;
};

/// The tasks of a JSON array, without deleted and wordless ones; nothing for any other value.
template <class Json>
std::optional<std::vector<TrackedTask>> parse_task_items(const Json& list);

/// The list as a chat shows it.
std::vector<AgentTask> shown_tasks(std::span<const TrackedTask> tasks);

/// These give the empty text where the object has none.
template <class Json>
std::string task_text_of(const Json& task);
template <class Json>
std::string task_id_of(const Json& task);

/// One line of at most 320 bytes.
std::string clip_task_text(std::string_view text);

TaskStatus task_status_from_text(std::string_view word);

}  // namespace pelko::agent_files
