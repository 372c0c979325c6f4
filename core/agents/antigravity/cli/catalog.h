#pragma once

#include "core/agents/antigravity/cli/tool.h"
#include "core/records/choices.h"

/// Keeping the tool's models and options current.
namespace pelko::antigravity {

/// Nothing when `agy models` fails or prints something else. Waits.
std::optional<std::vector<ModelChoice>> read_agy_cli_models(const AgyTool& tool);

/// Reads the models again in the background, if that is due or the tool is another one.
void refresh_agy_cli_models(Core& core, CoreState& state, const AgyTool& tool);

/// Empty until they have been read.
std::vector<ModelChoice> known_cli_models(const CoreState& state);

void store_session_options(Core& core, CoreState& state, AgentOptions options);

/// Forgets what is known of a tool that is gone or unusable, but not of one that could not be
/// checked.
void forget_unusable_tool(CoreState& state, AgyProbeStatus status);

/// Probes the tool afresh, for a user who may just have installed it or signed in. Waits; call it
/// without the lock.
AgyProbeStatus recheck_agy_cli(Core& core);

}  // namespace pelko::antigravity
