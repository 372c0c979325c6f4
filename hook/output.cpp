#include "hook/output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace pelko::hook {

namespace {

using Clock = std::chrono::steady_clock;

/// Waits until the stream has room; false when the deadline comes first.
bool wait_for_room(int fd, Clock::time_point deadline) {
    for (;;) {
        // One look is taken after the deadline too, as the hook may have been left unscheduled
        // past it while its agent read.
        const auto left = std::max<std::chrono::milliseconds::rep>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
        pollfd wanted{fd, POLLOUT, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left));
        if (ready > 0) return !(wanted.revents & POLLNVAL);
        if ((ready < 0 && errno != EINTR) || left == 0) return false;
    }
}

}  // namespace

bool write_within(int fd, std::string_view bytes, Clock::duration patience) {
    auto deadline = Clock::now() + patience;
    while (!bytes.empty()) {
        // The stream is the agent's, so it stays as the agent made it, blocking or not. One that
        // has room takes this much without blocking: a pipe at least PIPE_BUF bytes, a local socket
        // far more.
        if (!wait_for_room(fd, deadline)) return false;
        const auto count = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            deadline = Clock::now() + patience;
        } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
    return true;
}

}  // namespace pelko::hook
