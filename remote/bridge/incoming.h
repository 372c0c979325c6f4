#pragma once

#include "remote/bridge/session.h"

namespace pelko::bridge {

/// Acts on an envelope if a member sealed it for this device, has seen the same device list and has
/// not sent it before. What it reveals about the relay's honesty is shown in the status.
void receive_envelope(RelaySession& session, const relay::server::Msg& message);

}  // namespace pelko::bridge
