/*
 * Accepts connections on a loopback port that the system picks, and serves each in a task of the
 * same group as the accept loop.
 */
#include "tests/support/loopback_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace pelko::test {

LoopbackServer::LoopbackServer(std::function<void(Stream&)> serve)
    : serve_(std::move(serve)),
      listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    // The port is left at 0, which asks for a free one; `getsockname` then writes the chosen port
    // into `bound`.
    sockaddr_in bound{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof bound;
    auto* generic = reinterpret_cast<sockaddr*>(&bound);
    if (::bind(listener_.get(), generic, size) || ::listen(listener_.get(), 8) ||
        ::getsockname(listener_.get(), generic, &size)) {
        throw std::runtime_error("cannot listen on loopback");
    }
    address_ = fmt::format("127.0.0.1:{}", ntohs(bound.sin_port));
    ::setenv("no_proxy", "127.0.0.1", 1);

    tasks_.spawn("accept", [this] {
        while (true) {
            wait_readable(listener_.get());
            Descriptor accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // The listener does not block, so accepting fails if the connection is gone by now,
            // and the loop waits again.
            if (!accepted) continue;
            tasks_.spawn("serve", [this, stream = Stream(std::move(accepted))]() mutable {
                serve_(stream);
            });
        }
    });
}

}  // namespace pelko::test
