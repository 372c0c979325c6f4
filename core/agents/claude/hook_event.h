#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/time.h"

namespace pelko::claude {

/// A hook event of Claude Code, with the members that most handlings ask for.
struct HookEvent {
    const json::Value& members;
    Timestamp now;
    /// The process of Claude Code's that ran the hook, when the hook told. `claude --resume` in a
    /// second terminal runs the chat in a second process beside the first.
    std::optional<std::uint32_t> run = std::nullopt;

    std::string_view chat_id = members["session_id"].string_or();
    std::string_view name = members["hook_event_name"].string_or();
    std::string_view agent_id = members["agent_id"].string_or();
    std::string_view prompt_id = members["prompt_id"].string_or();
    std::string_view tool_name = members["tool_name"].string_or();
    std::string_view tool_use_id = members["tool_use_id"].string_or();

    bool is_from_sub_agent() const { return !agent_id.empty(); }
    std::string_view last_message() const { return members["last_assistant_message"].string_or(); }

    /// An empty object when the event has none.
    const json::Value& tool_input() const {
        static const json::Value none = json::Object();
        return members.has("tool_input") ? members["tool_input"] : none;
    }
};

}  // namespace pelko::claude
