#pragma once

#include "remote/bridge/session.h"
#include "remote/device/state.h"

namespace pelko::bridge {

/// Acts on an envelope if a member sealed it for this device, has seen the same device list and has
/// not sent it before. What it reveals about the relay's honesty is shown in the status.
void receive_envelope(RelaySession& session, const relay::server::Msg& message);

/// Spends the envelope's counter, and for a deck request to this computer reserves the counter of
/// its reply in the same change of the state, so that the reply needs no write of its own. Gives
/// that counter; fails for a replay.
Result<std::optional<uint64_t>> take_delivery(device::State& state, const crypto::Inner& inner,
                                              std::string_view own_id);

}  // namespace pelko::bridge
