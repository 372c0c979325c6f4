#pragma once

#include "core/agents/claude/hook_event.h"
#include "core/sessions/tool_request.h"
#include "core/state/core.h"

/// The hook events that begin and end a turn or the session. Each settles what was still open:
/// cards whose hooks wait, and words of the user's that never reached the agent. The chat has a
/// record.
namespace pelko::claude {

/// Whether the process that ran the event's hook is the one that waits on the request, as far as
/// the hooks told: what a second process that runs the chat does settles only its own requests.
bool is_held_by_run_of(const sessions::ToolRequest& request, const HookEvent& event);

/// The turn of the event's process is over, so the main agent that it runs waits for nothing.
/// Its sub-agents still may, and so may another process's.
void settle_own_main_agent_requests(CoreState& state, const HookEvent& event);

/// UserPromptSubmit. These hooks run in the background, so one can arrive after its turn has ended:
/// then nothing changes, and the result is false.
bool begin_turn(CoreState& state, const HookEvent& event);

/// Stop.
void end_turn(Core& core, CoreState& state, const HookEvent& event);

/// StopFailure. False when it is a sub-agent's, or its turn had ended already.
bool fail_turn(CoreState& state, const HookEvent& event);

/// SessionEnd of one of the chat's processes while another still runs the chat. When no process
/// works on it any more, and a turn that one of them ended was left open for another's, the chat's
/// turn has ended with that one.
void finish_turn_ended_aside(Core& core, CoreState& state, const HookEvent& event);

/// SessionEnd.
void end_session(Core& core, CoreState& state, const HookEvent& event);

}  // namespace pelko::claude
