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

/// Carries a request out against the core, and gives a result that fits an envelope. Blocks.
Result<wire::RpcResult> dispatch_phone_request(const Requester& requester,
                                               const wire::RpcRequest& request);

}  // namespace pelko::bridge
