#pragma once

#include <string>

#include "remote/bridge/bridge.h"
#include "remote/wire/request.h"
#include "remote/wire/result.h"

namespace pelko::bridge {

inline constexpr const char* unsupported_refusal = "Update Pelko on your computer to use this.";

/// Who asks whom.
struct Requester {
    Bridge& bridge;
    /// This computer.
    Machine machine;
    std::string device_id;
};

/// Starts an update that is ready or has failed, or takes back one that waits, of that version
/// only; the host carries out what the phase then says. Fails when that changes nothing.
Result<void> change_update(HostUpdateWatch& watch, const std::string& version, bool start);

/// Carries a request out against the core, and gives a result that fits an envelope. Blocks.
Result<wire::RpcResult> dispatch_phone_request(const Requester& requester,
                                               const wire::RpcRequest& request);

}  // namespace pelko::bridge
