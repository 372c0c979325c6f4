#pragma once

#include <span>

#include "base/json/value.h"
#include "base/result.h"
#include "core/records/choices.h"

/// The tool tells of its models twice, under ids that need not agree: `agy models` prints a
/// catalog, and each session reports its own options.
namespace pelko::antigravity {

/// The choice that leaves the model to the tool, and what the ids of the catalog begin with.
inline constexpr std::string_view cli_default_model = "agy-cli:default";
inline constexpr std::string_view cli_model_prefix = "agy-cli:model:";

/// From the value or, failing that, the name of a thinking level.
std::optional<Effort> effort_from_text(std::string_view value, std::string_view name = {});

/// The catalog in the output of `agy models`; nothing for output that is not one.
std::optional<std::vector<ModelChoice>> parse_agy_cli_models(std::string_view output);

struct ConfigValue {
    std::string value;
    std::string name;
};

/// What a session offers for "model", "thought_level" or "mode", and what it uses now.
std::vector<ConfigValue> config_option_values(const json::Value& session, std::string_view id);
std::optional<std::string_view> config_option_current(const json::Value& session,
                                                      std::string_view id);
/// The option itself, or an absent value.
const json::Value& config_option(const json::Value& session, std::string_view id);

/// Without a session's state, the options that every version has.
AgentOptions parse_acp_config_options(const json::Value& session);

/// The value by which the session knows a chosen model.
Result<std::string> resolve_agy_cli_model(const json::Value& session, std::string_view id,
                                          std::span<const ModelChoice> catalog);

/// What a new chat may choose from: the last session's options completed by the catalog, behind
/// the editor's own choices when those are given.
AgentOptions merge_cli_options(AgentOptions of_session, std::span<const ModelChoice> catalog,
                               std::optional<AgentOptions> of_editor);

}  // namespace pelko::antigravity
