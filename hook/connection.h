#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "hook/system.h"

namespace pelko::hook {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

constexpr Deadline no_deadline = Deadline::max();

/// A stream socket on which no wait outlasts its deadline. One thread may read while another
/// writes.
class Connection {
public:
    static std::optional<Connection> open(const sockaddr& address, socklen_t address_size,
                                          Deadline deadline);

    /// Makes reading fail within a second of the parent's end, and leaves unread what arrives after
    /// it.
    void end_with(Parent parent) { parent_ = parent; }

    /// Writes all of it, unless the peer takes none of it for `patience` (without one: for ever).
    /// A peer that is busy with other work, and still takes its share, is written to as long as
    /// the bytes take.
    bool write(std::string_view bytes, std::optional<Clock::duration> patience) const;
    /// The next line without its line feed, or the unfinished last one. Nothing at the end of the
    /// stream, on a failure, and for a line that is not UTF-8. When it gives up, whatever the peer
    /// writes after that fails, so that the peer knows it went unread.
    std::optional<std::string> read_line(Deadline deadline);
    /// What arrives until the stream ends, fails, has given `limit` bytes or is silent for
    /// `patience`.
    std::string read_rest(std::size_t limit, Clock::duration patience);

    /// Ends the stream for the peer, also while other threads still hold this connection.
    void shut_down() const;

    /// Whether the kernel vouches that the process that listens at the other end runs as our own
    /// user.
    bool is_with_own_user() const;

private:
    enum class Received { Bytes, End, Failure };

    explicit Connection(File socket) : socket_(std::move(socket)) {}
    bool wait_for(short event, Deadline deadline) const;
    Received receive(Deadline deadline);
    /// Stops the peer's writes and takes what it had written.
    void refuse_more();

    File socket_;
    std::string buffer_;
    std::optional<Parent> parent_;
};

/// Connects to the application's socket in the data folder, giving up after 200 ms. A socket that
/// another user listens on is no application of ours: it is not connected, as if none were there.
std::optional<Connection> connect_app_socket(const std::string& data_dir);

/// The pauses between attempts to reach the application: 0.25, 0.5, 1, 2, 3, 3 … seconds.
class BackOff {
public:
    /// A connection that lasted starts the pauses afresh.
    void connection_ended(Clock::duration lasted) {
        if (lasted >= lasting_connection) pause_ = shortest_pause;
    }
    Clock::duration next_pause() {
        return std::exchange(pause_, std::min(2 * pause_, longest_pause));
    }

private:
    static constexpr Clock::duration shortest_pause = 250ms;
    static constexpr Clock::duration longest_pause = 3s;
    static constexpr Clock::duration lasting_connection = 2s;
    Clock::duration pause_ = shortest_pause;
};

}  // namespace pelko::hook
