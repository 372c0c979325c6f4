#pragma once

#include "base/result.h"
#include "core/agents/options_store.h"
#include "core/records/usage.h"
#include "core/state/core.h"

/// What the editor's account offers: its models, its quota, and answers without a conversation.
/// Call these without the lock.
namespace pelko::antigravity {

/// Asks for the models in the background, if the bridge is connected and nobody is asking already.
void refresh_agy_models_if_stale(Core& core, agents::Refresh when = agents::Refresh::IfStale);

/// Waits four seconds at most. What cannot be found out is one record that says so.
std::vector<AgentUsage> antigravity_quota(Core& core);

struct ModelRefusal {
    /// The HTTP status; 0 when no answer came, or one without a text.
    uint16_t status = 0;
    std::string body;
};

/// Has a model answer one prompt, with no tools. Waits until the deadline at most.
Result<std::string, ModelRefusal> ask_editor_model(Core& core, std::string_view model,
                                                   std::string_view system_prompt,
                                                   std::string_view prompt, Instant deadline);

}  // namespace pelko::antigravity
