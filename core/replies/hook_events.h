#pragma once

#include <functional>
#include <span>

#include "core/sessions/hook_call.h"
#include "core/sessions/origin.h"
#include "core/state/core.h"
#include "platform/processes.h"

namespace pelko::replies {

/// Hands a hook's event to the code of its agent. It never fails toward the agent: what is unknown,
/// malformed or not served here gets the plain reply. Takes the lock.
sessions::HookOutcome handle_hook_event(Core& core, const sessions::HookCall& call);

/// A hook of `agent` (as the hook program names it) for the session `session_id` was answered at
/// once. Where its chat is at work in a process that Pelko does not run, keeps the agent's process
/// that `find_agent` finds, asked while the hook still waits for its answer, so that words left for
/// the agent's next step follow it (`sessions::keep_agent_of_chat`); otherwise lets go of the one
/// kept for the chat. With no agent above it, a hook of a chat whose agent ended is one that the
/// agent left behind, and the chat rests, unless the agent among `told_ancestors`, those that the
/// hook told of, still runs: that one is then kept as the chat's agent. The hook of a run that
/// starts or ends (`event`) keeps and lets go of nothing. Takes the lock.
void keep_agent_of_hook(Core& core, std::string_view agent, std::string_view session_id,
                        const std::function<std::optional<platform::RunningProcess>()>& find_agent,
                        std::span<const sessions::Ancestor> told_ancestors = {},
                        std::string_view event = {});

}  // namespace pelko::replies
