#pragma once

#include "core/state/core.h"

/// The steps by which a core ends without losing what the user typed.
namespace pelko::service {

/// Sends the answer that is still held for undo, and waits up to two seconds to hear that it
/// arrived, and that Pelko's own Claude Code wrote down the messages of the denials that it was
/// given. A reply that cannot be sent becomes a notice.
void carry_out_held_answer(Core& core);

/// Turns every text that has not reached its agent into a notice, fixes the state that will be
/// saved, and then drops the hooks and requests that still wait.
void save_and_let_agents_go(Core& core);

}  // namespace pelko::service
