#pragma once

#include "core/agents/antigravity/editor/state.h"

/// The cards of conversations that wait for a permission or for answers.
namespace pelko::antigravity {

/// Brings the chat's card in line with the step at which it now waits, if any. True when something
/// changed.
bool refresh_interaction(Core& core, CoreState& state, const std::string& chat_id,
                         std::optional<antigravity_files::PendingStep> step, Timestamp now);

/// Carries the answer out in the background, once it has made sure that the same step still waits.
/// What the user wrote on the card stays in the record until the bridge confirms it, or comes back
/// with the reason; it goes on in the entry `answered.words`, when the record holds it.
void answer_interaction(Core& core, CoreState& state, AnsweredCard answered);

}  // namespace pelko::antigravity
