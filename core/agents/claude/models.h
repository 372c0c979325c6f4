#pragma once

#include <optional>
#include <string>

#include "core/records/choices.h"
#include "core/state/core.h"

/// The models that Claude Code really offers. Asking takes seconds, so the answer is kept, also on
/// disk, for as long as the configuration behind it stays. These wait; call them without the lock.
namespace pelko::claude {

/// The last answer for the account that a new chat would use.
std::optional<AgentOptions> claude_model_choices(Core& core);

/// Asks in the background, if that is due. `on_news` runs there when what is offered may have
/// changed.
void probe_claude_models_if_due(Core& core, Job on_news);

/// What a new chat is checked against: the models on offer, and `model` where it is another name
/// for one of them or there is other reason to trust it.
AgentOptions claude_offered_options(Core& core, const std::optional<std::string>& model);

}  // namespace pelko::claude
