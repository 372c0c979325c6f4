#pragma once

#include <sys/socket.h>

#include "base/paths.h"
#include "base/stream.h"

namespace pelko {

Result<Stream> connect_local(const Path& socket_path);

/// A listening Unix socket. Its file is the owner's to remove.
class LocalListener {
public:
    /// The socket's file has the given mode from the moment it accepts connections. Up to
    /// `queue` connections wait to be accepted; past that, a client's connect waits or is refused
    /// for now (`connect_local` tries again).
    static Result<LocalListener> bind(const Path& socket_path, mode_t mode = 0600,
                                      int queue = SOMAXCONN);

    /// Takes over a socket that is listening already.
    explicit LocalListener(Descriptor socket) : socket_(std::move(socket)) {}

    /// Waits for the next connection.
    Result<Stream> accept();

    int fd() const { return socket_.fd(); }

private:
    Stream socket_;
};

class TaskGroup;

/// Answers a connection that is turned away with one line, before anything is read, and closes it
/// once its peer has closed its end, or after a second. So a peer that writes its request and then
/// reads gets the answer, not a failure to write. While many wait so, the next is closed at once:
/// silent connections, however many, hold only a few descriptors. One whose peer has hung up
/// already is closed at once, so that a storm of them costs little more than accepting them.
void turn_away(TaskGroup& tasks, Stream connection, std::string_view line);

}  // namespace pelko
