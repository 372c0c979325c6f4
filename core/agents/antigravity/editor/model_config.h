#pragma once

#include "base/json/value.h"
#include "core/agents/choice_check.h"
#include "core/agents/options_store.h"

namespace pelko::antigravity {

/// The models of the language server's configuration. One that it lists once for each thinking
/// level becomes one choice with efforts. Nothing when the answer names no model.
std::optional<agents::AgyModelCatalog> antigravity_model_config(const json::Value& answer);

/// The planning model that the user's choice for a new conversation stands for, or why the choice
/// is refused. `model_override` holds where no model was chosen.
Result<std::string> check_antigravity_options(const std::optional<agents::AgyModelCatalog>& catalog,
                                              const agents::Choice& choice,
                                              const std::optional<std::string>& model_override);

}  // namespace pelko::antigravity
