#pragma once

#include "base/paths.h"
#include "base/stream.h"
#include "base/time.h"

namespace pelko {

Result<Stream> connect_local(const Path& socket_path);

/// Like `connect_local`, but while the listener's queue is full it waits in line for room, up to
/// `patience`, where `connect_local` only tries again now and then. A peer that keeps the queue
/// full would win every such try.
Result<Stream> connect_local_in_line(const Path& socket_path, Duration patience);

/// A listening Unix socket. Its file is the owner's to remove.
class LocalListener {
public:
    /// The socket's file has the given mode from the moment it accepts connections.
    static Result<LocalListener> bind(const Path& socket_path, mode_t mode = 0600);

    /// Takes over a socket that is listening already.
    explicit LocalListener(Descriptor socket) : socket_(std::move(socket)) {}

    /// Waits for the next connection.
    Result<Stream> accept();

    int fd() const { return socket_.fd(); }

private:
    Stream socket_;
};

}  // namespace pelko
