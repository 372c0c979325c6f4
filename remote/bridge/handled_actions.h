#pragma once

#include <optional>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "core/state/core.h"
#include "remote/device/handled_actions.h"
#include "remote/wire/payload.h"

/// An action that is repeated is answered from what came of it the first time. A state file that
/// cannot be used stops no action: it counts as knowing none.
namespace pelko::bridge {

using device::HandledOutcome;

/// Whether the request changes something, so that it must happen once, and soon or not at all.
bool is_changing(const wire::RpcRequest& request);
/// Whether it acts on an agent: a message, a follow-up, a stop, archiving or a new chat.
bool is_agent_request(const wire::RpcRequest& request);

/// What the sender calls the action, in every request that repeats it.
std::string_view action_key(const wire::payload::Request& request);

std::optional<HandledOutcome> lookup_outcome(const Path& folder, std::string_view sender,
                                             std::string_view action_key);
void record_outcome(const Path& folder, std::string_view sender, std::string_view action_key,
                    HandledOutcome outcome);

/// What is kept of a result; nothing for that of a request which changes nothing.
std::optional<HandledOutcome> outcome_from_result(const wire::RpcResult& result);
/// The result again. Routines are given as they are now.
Result<wire::RpcResult> handled_outcome_reply(Core& core, const HandledOutcome& outcome);

}  // namespace pelko::bridge
