#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "base/paths.h"
#include "base/result.h"

/// The step at which a conversation of the editor waits for the user.
namespace pelko::antigravity_files {

struct PendingPermission {
    std::string action;  ///< Such as "command" or "write_file".
    std::string target;  ///< The command line, path or address.
    std::string reason;
    std::string explanation;  ///< Where there is one, it says more than `reason`.
    bool operator==(const PendingPermission&) const = default;
};

struct PendingOption {
    std::string id;
    std::string text;
    bool operator==(const PendingOption&) const = default;
};

struct PendingQuestion {
    std::string text;
    std::vector<PendingOption> options;
    bool multi_select = false;
    bool operator==(const PendingQuestion&) const = default;
};

using PendingQuestions = std::vector<PendingQuestion>;

/// A prompt that only the editor can answer.
struct OtherInteraction {
    uint64_t field_number = 0;
    bool operator==(const OtherInteraction&) const = default;
};

struct PendingStep {
    std::string trajectory_id;
    uint32_t step_index = 0;
    std::string tool_name;
    json::Value args;
    std::variant<PendingPermission, PendingQuestions, OtherInteraction> kind;
    bool operator==(const PendingStep&) const = default;
};

/// Nothing means that no step waits; a failure says nothing about the conversation.
using PendingStepRead = Result<std::optional<PendingStep>>;

/// The conversation's newest waiting step. Blocks.
PendingStepRead read_pending_antigravity_step(const Path& gemini_home, std::string_view id);

}  // namespace pelko::antigravity_files
