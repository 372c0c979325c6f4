#pragma once

#include <optional>

#include "base/json/value.h"
#include "core/agents/options_store.h"

namespace pelko::codex {

/// The models to offer, by the result of "model/list". Nothing when it names none that is usable.
std::optional<agents::CodexModelCatalog> read_codex_model_catalog(const json::Value& result);

}  // namespace pelko::codex
