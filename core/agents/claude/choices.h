#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/records/choices.h"

/// Claude Code's models, efforts and permission modes. Nothing here does input or output.
namespace pelko::claude {

/// The name under which Claude Code takes the mode; nothing for a word that names none.
std::optional<std::string> permission_mode_name(std::string_view mode);

std::vector<EffortChoice> claude_effort_levels();

/// What is offered until Claude Code has listed its models. The mode is the configured one.
AgentOptions claude_agent_options(std::string_view permission_mode);

struct ClaudeModelVersion {
    std::string family;
    std::pair<std::uint16_t, std::uint16_t> number;
    bool operator==(const ClaudeModelVersion&) const = default;
};

/// Reads an id such as "claude-opus-4-8", with or without a date at its end.
std::optional<ClaudeModelVersion> classify_claude_model(std::string_view id);

/// "Opus 4.8"
std::optional<std::string> claude_model_label(std::string_view id);

/// The choice for an exact model id of any version, marked as older; nothing for an id that
/// `classify_claude_model` does not read.
std::optional<ModelChoice> older_model_choice(std::string_view id,
                                              std::vector<EffortChoice> efforts);

/// Whether the id is one of the models that Pelko knows by name, such as "claude-opus-4-8".
bool is_known_claude_model(std::string_view id);

enum class Provider {
    FirstParty,  ///< Takes exact model ids, also those of older versions.
    Other,
};

/// The options for the "models" of Claude Code's answer to "initialize"; nothing when none is
/// usable.
std::optional<AgentOptions> read_model_list(const json::Value& models, Provider provider,
                                            std::string_view permission_mode);

/// The trimmed string, unless it is blank or holds a control character.
std::optional<std::string> clean_text(const json::Value& value);

}  // namespace pelko::claude
