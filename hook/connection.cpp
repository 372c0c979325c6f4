#include "hook/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/un.h>

#include <cerrno>
#include <thread>

#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr auto app_connect_budget = 200ms;
constexpr auto full_backlog_pause = 5ms;
constexpr Clock::duration parent_check_interval = 1s;
constexpr std::size_t receive_piece_bytes = 8192;

int pending_error(int socket) {
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
}

bool would_block() {
    return errno == EAGAIN || errno == EINTR;
}

}  // namespace

std::optional<Connection> Connection::open(const sockaddr& address, socklen_t address_size,
                                           Deadline deadline) {
    Connection connection(File(::socket(address.sa_family, SOCK_STREAM, 0)));
    const int fd = connection.socket_.fd();
    if (fd < 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
    while (::connect(fd, &address, address_size) != 0) {
        if (errno == EINPROGRESS) {
            if (connection.wait_for(POLLOUT, deadline) && pending_error(fd) == 0) break;
            return std::nullopt;
        }
        // A local socket whose backlog is full offers nothing to wait on.
        if (!would_block() || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(full_backlog_pause);
    }
    return connection;
}

bool Connection::wait_for(short event, Deadline deadline) const {
    while (!(parent_ && parent_->is_gone())) {
        // One look is taken after the deadline too: a hook that a busy machine left unscheduled
        // past it must not blame an application that took its bytes meanwhile.
        const auto left = std::max<Clock::duration>(deadline - Clock::now(), 0s);
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(left, parent_ ? parent_->check_interval() : parent_check_interval));
        pollfd wanted{socket_.fd(), event, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(slice.count()));
        // What arrives once the parent has ended has nobody to go to.
        if (ready > 0) return !(parent_ && parent_->has_ended());
        if ((ready < 0 && errno != EINTR) || left <= 0s) break;
    }
    return false;
}

bool Connection::write(std::string_view bytes, std::optional<Clock::duration> patience) const {
    const auto from_now = [&] { return patience ? Clock::now() + *patience : no_deadline; };
    auto deadline = from_now();
    while (!bytes.empty()) {
        if (const auto count = ::write(socket_.fd(), bytes.data(), bytes.size()); count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            deadline = from_now();
        } else if ((count < 0 && !would_block()) || !wait_for(POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

Connection::Received Connection::receive(Deadline deadline) {
    while (wait_for(POLLIN, deadline)) {
        char piece[receive_piece_bytes];
        const auto count = ::read(socket_.fd(), piece, sizeof piece);
        if (count == 0) return Received::End;
        if (count > 0) {
            buffer_.append(piece, static_cast<std::size_t>(count));
            return Received::Bytes;
        }
        if (!would_block()) break;
    }
    return Received::Failure;
}

std::optional<std::string> Connection::read_line(Deadline deadline) {
    auto end = buffer_.find('\n');
    while (end == std::string::npos) {
        const auto searched = buffer_.size();
        const auto received = receive(deadline);
        if (received == Received::Failure) {
            // Whatever the parent that has ended was sent stays unread, so that the application
            // learns at our end that it went nowhere.
            if (parent_ && parent_->has_ended()) {
                ::shutdown(socket_.fd(), SHUT_RD);
                return std::nullopt;
            }
            // A line that came in time is not lost, and the application can tell that one which
            // comes later has not arrived.
            refuse_more();
            end = buffer_.find('\n', searched);
            if (end == std::string::npos) return std::nullopt;
            break;
        }
        if (buffer_.empty()) return std::nullopt;
        end = received == Received::End ? buffer_.size() : buffer_.find('\n', searched);
    }
    auto line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    if (!is_utf8(line)) return std::nullopt;
    return line;
}

std::string Connection::read_rest(std::size_t limit, Clock::duration patience) {
    while (buffer_.size() < limit && receive(Clock::now() + patience) == Received::Bytes) {
    }
    return std::exchange(buffer_, {}).substr(0, limit);
}

void Connection::refuse_more() {
    ::shutdown(socket_.fd(), SHUT_RD);
    // What had arrived before can still be read; the peer's later writes fail.
    char piece[receive_piece_bytes];
    for (;;) {
        const auto count = ::read(socket_.fd(), piece, sizeof piece);
        if (count > 0) {
            buffer_.append(piece, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return;
        }
    }
}

void Connection::shut_down() const {
    ::shutdown(socket_.fd(), SHUT_RDWR);
}

bool Connection::is_with_own_user() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket_.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

std::optional<Connection> connect_app_socket(const std::string& data_dir) {
    const auto path = data_dir + "/pelko.sock";
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path || ::access(path.c_str(), F_OK) != 0) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    auto connection = Connection::open(reinterpret_cast<const sockaddr&>(address), sizeof address,
                                       Clock::now() + app_connect_budget);
    // Whoever can write to the data folder can put a socket of their own in its place. Their
    // answer would run the agent's tools for them, and the event would tell them what it does, so
    // nothing is sent to them: the hook goes on as if the application were not running.
    if (!connection || !connection->is_with_own_user()) return std::nullopt;
    return connection;
}

}  // namespace pelko::hook
