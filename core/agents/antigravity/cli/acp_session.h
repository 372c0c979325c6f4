#pragma once

#include "core/agents/antigravity/cli/acp_transport.h"
#include "core/state/core.h"

namespace pelko::antigravity {

/// A chat's id is this, followed by the id of its session.
inline constexpr std::string_view cli_chat_prefix = "agy-cli-";

/// A running tool whose session is ready for a prompt.
struct AcpSession {
    AcpTransport transport;
    std::string id;
    AgentOptions options;
};

/// Starts the tool, opens a new session or the one of that id, and sets its model, effort and
/// permission mode. It fails rather than let a prompt run under other settings than the chosen
/// ones. Waits, for 22 seconds at most; call it without the lock.
Result<AcpSession> acp_start_session(Core& core, const PersistedOwnedOpts& chosen,
                                     std::optional<std::string_view> resume_id);

}  // namespace pelko::antigravity
