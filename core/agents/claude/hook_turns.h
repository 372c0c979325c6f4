#pragma once

#include "core/agents/claude/hook_event.h"
#include "core/state/core.h"

/// The hook events that begin and end a turn or the session. Each settles what was still open:
/// cards whose hooks wait, and words of the user's that never reached the agent. The chat has a
/// record.
namespace pelko::claude {

/// UserPromptSubmit. These hooks run in the background, so one can arrive after its turn has ended:
/// then nothing changes, and the result is false.
bool begin_turn(CoreState& state, const HookEvent& event);

/// Stop.
void end_turn(Core& core, CoreState& state, const HookEvent& event);

/// StopFailure. False when it is a sub-agent's, or its turn had ended already.
bool fail_turn(CoreState& state, const HookEvent& event);

/// SessionEnd.
void end_session(Core& core, CoreState& state, const HookEvent& event);

}  // namespace pelko::claude
