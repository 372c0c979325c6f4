#include "platform/peer.h"

#include <sys/socket.h>

#include "base/files.h"

namespace pelko::platform {

std::optional<Peer> peer_of(const Stream& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return {};
    return Peer{credentials.pid, credentials.uid};
}

bool runs_program(pid_t pid, const Path& program) {
    const auto running = files::status(fmt::format("/proc/{}/exe", pid));
    const auto wanted = files::status(program);
    return running && wanted && running->device == wanted->device &&
           running->inode == wanted->inode;
}

}  // namespace pelko::platform
