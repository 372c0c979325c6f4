#pragma once

#include <cstdint>

#include "base/stream.h"

namespace pelko {

enum class IpFamily { V4, V6 };

/// A TCP connection to a port of this computer's loopback address: 127.0.0.1 or ::1. Waits as
/// "base/runtime.h" describes; a port that nobody listens on fails with ECONNREFUSED.
Result<Stream> connect_loopback(uint16_t port, IpFamily family);

}  // namespace pelko
