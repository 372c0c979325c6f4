#pragma once

#include "remote/bridge/received.h"
#include "remote/bridge/session.h"

namespace pelko::bridge {

/// Routes a request by its method. Most are answered before this returns, one that changes
/// something at most once; slow ones run as tasks of the bridge and answer through
/// `RelaySession::replies`. A failure means only that the reply could not be sent.
Result<void> handle_request(RelaySession& session, const Received& received,
                            const wire::payload::Request& request);

}  // namespace pelko::bridge
