#pragma once

#include "core/agents/antigravity/editor/state.h"

/// The editor's language server is reached through the bridge alone: the hook program, which runs
/// inside the editor's plug-in and keeps a connection to our socket open.
namespace pelko::antigravity {

bool antigravity_bridge_connected(const CoreState& state);

/// Queues the request, and never waits; gives the request's id, which its reply carries. After an
/// error, which is for the user, the handler is never called.
Result<std::string> antigravity_desktop_send(CoreState& state, const LanguageServerRequest& request,
                                             ReplyHandler on_reply);

/// Sends the request and waits for its reply. Nothing when there is no bridge, or no reply by the
/// deadline. Call it without the lock.
std::optional<BridgeReply> await_bridge_reply(Core& core, const LanguageServerRequest& request,
                                              Instant deadline);

/// The same, giving the JSON of a successful reply, and otherwise null.
json::Value antigravity_bridge_call(Core& core, const LanguageServerRequest& request,
                                    Instant deadline);

/// Completes the call that the line answers. Takes the lock.
void handle_bridge_reply(Core& core, std::string_view line);

/// Completes every call with a failure.
void fail_pending_calls(Core& core, CoreState& state);

}  // namespace pelko::antigravity
