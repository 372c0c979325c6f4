#pragma once

#include <variant>

#include "base/channel.h"

namespace pelko::bridge {

class Bridge;

/// Close the connection and stay away until `Resume`.
struct Pause {
    Promise<std::monostate> done;
};
struct Resume {};

using WorkerCommands = Channel<std::variant<Pause, Resume>>;

/// Makes sure of this device's keys and account, and then keeps one connection to the relay open,
/// reporting in the status. Ends when the start-up fails, when this device is revoked, and when
/// `commands` is closed.
void run_relay_session(Bridge& bridge, WorkerCommands commands);

}  // namespace pelko::bridge
