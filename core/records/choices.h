#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/tag.h"

namespace pelko::inline records {

/// How hard a model is asked to think.
enum class Effort : std::uint8_t { Low, Medium, High, XHigh, Max, Ultra, Persistent };

/// Reads the word as an agent may spell it: in any case, padded.
std::optional<Effort> parse_effort(std::string_view word);

/// The name shown to the user, such as "Extra high".
std::string_view effort_label(Effort effort);

struct EffortChoice {
    Effort effort = Effort::Low;
    std::string label;
    std::optional<std::string> note;
    bool operator==(const EffortChoice&) const = default;
};

struct PermissionChoice {
    std::string id;
    std::string label;
    std::string note;  ///< One sentence on what the mode allows.
    bool operator==(const PermissionChoice&) const = default;
};

struct ModelChoice {
    std::string id;
    std::string label;
    std::vector<EffortChoice> efforts;
    std::optional<Effort> default_effort;
    std::optional<std::string> note;
    bool older = false;  ///< A newer model of its family is offered.
    /// The modes offered with this model, where they differ from the agent's.
    std::optional<std::vector<PermissionChoice>> permissions;
    std::optional<std::string> default_permission;
    bool operator==(const ModelChoice&) const = default;
};

/// Everything that the user may choose when starting a chat with one agent.
struct AgentOptions {
    std::vector<ModelChoice> models;
    std::string default_model;
    std::vector<PermissionChoice> permissions;
    std::string default_permission;
    bool operator==(const AgentOptions&) const = default;
};

json::Form json_form(json::Tag<Effort>);
json::Form json_form(json::Tag<EffortChoice>);
json::Form json_form(json::Tag<PermissionChoice>);
json::Form json_form(json::Tag<ModelChoice>);
json::Form json_form(json::Tag<AgentOptions>);

}  // namespace pelko::inline records
