#pragma once

#include "core/agents/antigravity/editor/state.h"

/// The cards of conversations that wait for a permission or for answers.
namespace pelko::antigravity {

/// Brings the chat's card in line with the step at which it now waits, if any. True when something
/// changed.
bool refresh_interaction(Core& core, CoreState& state, const std::string& chat_id,
                         std::optional<antigravity_files::PendingStep> step, Timestamp now);

/// Carries the answer out in the background, once it has made sure that the same step still waits.
void answer_interaction(Core& core, AnsweredCard answered);

}  // namespace pelko::antigravity
