/*
 * Opens TCP connections to the loopback address and hands each back as a `Stream`. The socket
 * starts non-blocking, so `connect_to` may have to wait for the outcome after `connect` has
 * returned.
 */
#include "base/tcp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/runtime.h"
#include "base/system_call.h"

namespace pelko {
namespace {

// An interrupted `connect` goes on in the background, and a second call would not restart it.
// EINTR is therefore awaited like EINPROGRESS instead of going through `system_call`.
Result<void> connect_to(const Descriptor& socket, const sockaddr* address, socklen_t size) {
    if (connect(socket.get(), address, size) == 0) return {};
    if (errno != EINPROGRESS && errno != EINTR) return fail_errno();
    wait_writable(socket.get());
    // Writability means that the attempt has ended, not that it succeeded; SO_ERROR holds the
    // result.
    int error = 0;
    socklen_t error_size = sizeof error;
    TRY(system_call(
        [&] { return getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_size); }));
    if (error != 0) return fail_errno(error);
    return {};
}

}  // namespace

Result<Stream> connect_loopback(uint16_t port, IpFamily family) {
    const int domain = family == IpFamily::V4 ? AF_INET : AF_INET6;
    Descriptor socket(TRY(system_call(
        [&] { return ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); })));
    if (family == IpFamily::V4) {
        const sockaddr_in address{
            .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
        TRY(connect_to(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    } else {
        sockaddr_in6 address{.sin6_family = AF_INET6, .sin6_port = htons(port)};
        address.sin6_addr = in6addr_loopback;
        TRY(connect_to(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    }
    return Stream(std::move(socket));
}

}  // namespace pelko
