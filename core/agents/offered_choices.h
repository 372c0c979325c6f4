#pragma once

#include <string>

#include "core/agents/options_store.h"

/// What the user may choose for a new chat. Until an agent has listed its models, it is offered
/// with one model called "default".
namespace pelko::agents {

AgentOptions codex_model_choices(const OptionsStore& store);
AgentOptions agy_model_choices(const OptionsStore& store);
AgentOptions agy_catalog_choices(const std::optional<AgyModelCatalog>& catalog);

/// An identifier of the Antigravity editor's, which Pelko only passes on.
inline constexpr auto fallback_plan_model = "MODEL_PLACEHOLDER_M530";

/// What `PELKO_ANTIGRAVITY_MODEL` names.
std::optional<std::string> antigravity_model_override();

/// The planning model that goes with a message to the Antigravity editor: the override, else the
/// editor's default.
std::string antigravity_model_choice(const OptionsStore& store);

/// An effort under its usual label.
EffortChoice effort_choice(Effort effort);

}  // namespace pelko::agents
