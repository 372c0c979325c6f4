#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "base/json/value.h"
#include "base/paths.h"

/// The editor's transcripts: one line of JSON for each step of a conversation. Every call blocks,
/// and a transcript that cannot be read has no steps.
namespace pelko::antigravity_files {

struct ToolCallLine {
    std::string name;
    json::Value args;
};

struct Step {
    uint64_t step_index = 0;
    std::string source;
    std::string type;
    std::string status;
    std::string created_at;
    std::optional<std::string> content;
    std::optional<std::string> error;
    std::vector<ToolCallLine> tool_calls;

    bool is_user_input() const { return type == "USER_INPUT"; }
    bool is_response() const { return type == "PLANNER_RESPONSE"; }
    bool is_cancelled() const { return status == "CANCELED"; }
    /// Whether it is a response in which the agent says something.
    bool is_message() const;
};

/// The last `limit` steps, or the last ones before the given index, oldest first. Reads no more of
/// the file's end than it takes to find them, and 32 MiB at most.
std::vector<Step> read_antigravity_steps(const Path& transcript, std::optional<uint64_t> before,
                                         size_t limit);

/// The agent's newest message, if it is among the conversation's recent steps.
std::optional<std::string> latest_planner_response(const Path& gemini_home, std::string_view id);

struct TurnOutcome {
    bool stopped = false;
    /// The agent's last message since the user's.
    std::optional<std::string> reply;
};

/// How the conversation's last turn ended.
TurnOutcome read_turn_outcome(const Path& gemini_home, std::string_view id);

json::Form json_form(json::Tag<ToolCallLine>);
json::Form json_form(json::Tag<Step>);

}  // namespace pelko::antigravity_files
