#include "tests/support/other_user.h"

#include <fmt/format.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pelko::test {
namespace {

/// In the child: the user's connection, or -1.
int connect_as_user(const Path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

/// Forks a child that becomes the other user and runs `work`, whose result is its exit status.
template <class Work>
pid_t fork_as_other_user(Work work) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        _exit(work());
    }
    return child;
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[512];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(got));
    return bytes;
}

/// Nothing when the child succeeded. A child that was never forked has not: waiting for pid -1
/// would reap whichever child of the test ended first, and read as success.
std::string failure_of(pid_t child) {
    if (child <= 0) return "the child could not be forked";
    int status = 0;
    while (waitpid(child, &status, 0) != child) {
        if (errno != EINTR) return "the child could not be waited for";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return fmt::format("the child failed with {}", status);
}

/// A child that became the other user, with the parent's end of a channel to it.
struct StartedChild {
    pid_t pid = -1;
    int channel = -1;
    /// Empty unless the child failed before it was ready; then it has been reaped.
    std::string failure;
};

/// In the child: tells the parent that it is ready.
bool say_ready(int channel) {
    return write(channel, "+", 1) == 1;
}

/// Forks a child that becomes the other user and runs `work` with its end of a channel to the
/// parent, on which it says when it is ready. Returns once the child is ready or has ended.
template <class Work>
StartedChild start_as_other_user(Work work) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) return {.failure = "no socket pair"};
    StartedChild started{.pid = fork_as_other_user([&] {
                             close(channel[0]);
                             return work(channel[1]);
                         }),
                         .channel = channel[0]};
    close(channel[1]);
    char byte = 0;
    if (read(started.channel, &byte, 1) != 1) {
        started.failure = failure_of(std::exchange(started.pid, -1));
        close(std::exchange(started.channel, -1));
    }
    return started;
}

/// In the child: reads until the peer hangs up, and gives how many bytes came.
size_t count_until_end(int fd) {
    size_t count = 0;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) count += size_t(got);
    return count;
}

}  // namespace

std::string ask_as_other_user(const Path& socket, std::string_view request, Then then) {
    int reply_pipe[2];
    if (pipe(reply_pipe) != 0) return "no pipe";
    const pid_t child = fork_as_other_user([&] {
        close(reply_pipe[0]);
        const int fd = connect_as_user(socket);
        if (fd < 0) return 3;
        if (!request.empty() && write(fd, request.data(), request.size()) < 0) return 4;
        if (then == Then::FinishWritingAndRead && shutdown(fd, SHUT_WR) != 0) return 6;
        char buffer[512];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            if (write(reply_pipe[1], buffer, size_t(got)) < 0) return 5;
        }
        return 0;
    });
    close(reply_pipe[1]);
    std::string reply = read_all(reply_pipe[0]);
    close(reply_pipe[0]);
    const std::string failure = failure_of(child);
    return failure.empty() ? reply : failure;
}

SilentConnections::SilentConnections(const Path& socket, size_t count) {
    auto started = start_as_other_user([&](int channel) {
        for (size_t made = 0; made < count; ++made) {
            if (connect_as_user(socket) < 0) return 3;
        }
        if (!say_ready(channel)) return 4;
        // Until the parent lets go.
        char byte = 0;
        while (read(channel, &byte, 1) > 0) {
        }
        return 0;
    });
    child_ = started.pid;
    hold_ = started.channel;
    failure_ = std::move(started.failure);
}

SilentConnections::~SilentConnections() {
    if (hold_ >= 0) close(hold_);
    if (child_ > 0) (void)failure_of(child_);
}

OtherUsersSocket::OtherUsersSocket(const Path& folder, std::string answer, std::string_view name) {
    const Path socket = folder / name;
    auto started = start_as_other_user([&](int channel) {
        umask(0);
        if (mkdir(folder.c_str(), 0777) != 0) return 3;
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{.sun_family = AF_UNIX};
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0) {
            return 4;
        }
        if (!say_ready(channel)) return 5;
        // Until the parent kills it.
        for (int connection; (connection = accept(listener, nullptr, nullptr)) >= 0;) {
            // A peer that has hung up already is heard all the same.
            (void)send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            const size_t count = count_until_end(connection);
            close(connection);
            if (write(channel, &count, sizeof count) != sizeof count) return 6;
        }
        return 7;
    });
    child_ = started.pid;
    heard_ = started.channel;
    failure_ = std::move(started.failure);
}

OtherUsersSocket::~OtherUsersSocket() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (heard_ >= 0) close(heard_);
}

std::optional<size_t> OtherUsersSocket::next_heard() {
    size_t count = 0;
    if (read(heard_, &count, sizeof count) != sizeof count) return std::nullopt;
    return count;
}

ConnectionStorm::ConnectionStorm(const Path& socket, size_t processes) {
    for (size_t made = 0; made < processes && failure_.empty(); ++made) {
        auto started = start_as_other_user([&](int channel) {
            for (bool first = true;; first = false) {
                const int fd = connect_as_user(socket);
                if (fd < 0) return 3;
                close(fd);
                if (first && !say_ready(channel)) return 4;
            }
        });
        if (started.pid > 0) children_.push_back(started.pid);
        if (started.channel >= 0) close(started.channel);
        failure_ = std::move(started.failure);
    }
}

ConnectionStorm::~ConnectionStorm() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
}

}  // namespace pelko::test
