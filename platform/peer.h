#pragma once

#include <sys/types.h>

#include <optional>

#include "base/paths.h"
#include "base/stream.h"

namespace pelko::platform {

/// The process at the other end of a local socket, as the kernel vouches for it.
struct Peer {
    pid_t pid = 0;
    uid_t user = 0;
};

std::optional<Peer> peer_of(const Stream& socket);

/// Whether the process was started from that very file, not merely from one of that name.
bool runs_program(pid_t pid, const Path& program);

}  // namespace pelko::platform
