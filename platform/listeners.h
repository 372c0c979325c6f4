#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/tcp_socket.h"

namespace pelko::platform {

/// A TCP socket that listens on a port at an address that a connection to the loopback address
/// can reach: the loopback address itself, or every address.
struct PortListener {
    IpFamily family = IpFamily::V4;
    /// Whether connections to 127.0.0.1 reach it, as they do an IPv4 socket or one bound to an
    /// IPv4 address written as IPv6.
    bool takes_ipv4 = false;
    /// The user that opened the socket.
    uid_t user = 0;
    /// The processes that hold it, among those that this user may look into.
    std::vector<pid_t> processes;
};

/// Every such listener on the port, however many address families it has. Reads files.
std::vector<PortListener> loopback_listeners(uint16_t port);

/// The folder that a process of this user works in; none once it has gone or is not ours.
std::optional<Path> working_folder(pid_t pid);

}  // namespace pelko::platform
