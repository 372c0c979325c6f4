#pragma once

#include <optional>

#include "core/agents/claude/hook_event.h"
#include "core/sessions/hook_call.h"
#include "core/state/core.h"

/// The hook replies that carry a pending reply, note or stop to the agent. Sub-agents get none.
namespace pelko::claude {

/// At a PreToolUse. A refusal here is shown as a failed hook, so a note first makes the call ask
/// for permission and goes in there; only when that call runs all the same is the next one refused.
std::optional<sessions::HookReply> pretool_answer(CoreState& state, const HookEvent& event,
                                                  sessions::ConnectionId connection);

/// At a PermissionRequest.
std::optional<sessions::HookReply> stop_pause_hook_output(CoreState& state, const HookEvent& event,
                                                          sessions::ConnectionId connection);

/// Whether this call of the agent is the step that a waiting note or stop goes in at, so that
/// what the user wrote for the chat after it must go now or not at all.
bool meets_waiting_note(CoreState& state, const HookEvent& event);

/// At a tool's result: true when it is that of the call which a note was to go in with.
bool note_asked_call_ended(CoreState& state, const HookEvent& event);

/// Holds a Stop hook in wait mode, in place of an older one, until there is a reply to wake for.
sessions::HookOutcome wait_stop_hook(Core& core, CoreState& state, const HookEvent& event,
                                     const sessions::HookCall& call);

}  // namespace pelko::claude
