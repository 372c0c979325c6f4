#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "base/local_socket.h"
#include "base/paths.h"
#include "base/stream.h"

namespace pelko::platform {

/// The process at the other end of a local socket, as the kernel vouches for it.
struct Peer {
    pid_t pid = 0;
    uid_t user = 0;
};

std::optional<Peer> peer_of(const Stream& socket);

/// Whether the process at the other end runs as our own user. Not the superuser either: an agent
/// run as root is not the user's, and a superuser who wants in can take the user's identity first.
bool is_own_user(const Stream& socket);

/// For a client of a socket in the data folder, before it sends anything there and acts on what
/// comes back: an error that names the socket when the kernel does not vouch that the process that
/// listens on it runs as our own user. Whoever may write to the folder can put a socket of their
/// own in its place. `expected` names what the caller meant to reach, as in "your Pelko".
Result<void> check_listener_is_own_user(const Stream& connection, const Path& socket_path,
                                        std::string_view expected);

/// The process that connected to a local socket, held by a process descriptor: while it lives, its
/// number names no other process, and once it has ended, it names none.
class PeerProcess {
public:
    /// Nothing when the process is gone already, or the kernel does not say who connected.
    static std::optional<PeerProcess> of(const Stream& socket);

    pid_t pid() const { return pid_; }
    uid_t user() const { return user_; }

    bool is_alive() const;
    /// Whether it runs that very file now, not merely one of that name.
    bool runs_program(const Path& program) const;
    /// Whether it lives in our own pid namespace. Only there can no other process, short of the
    /// superuser, name it as the sender of data: in a user and pid namespace of its own, a process
    /// may name any other of that namespace.
    bool is_in_our_pid_namespace() const;

private:
    PeerProcess(Descriptor handle, pid_t pid, uid_t user)
        : handle_(std::move(handle)), pid_(pid), user_(user) {}

    Descriptor handle_;
    pid_t pid_;
    uid_t user_;
};

/// Has the kernel name the process behind every piece of data that reaches the connections made to
/// this listener from now on, also what is sent before the connection is accepted.
Result<void> name_senders(const LocalListener& listener);
/// The same for what reaches this connection from now on, for one made before its listener named
/// senders.
Result<void> name_senders(const Stream& connection);

/// Whether bytes wait unread on the connection: whatever its peer sent before now.
bool has_unread(const Stream& socket);

/// Bytes that one process sent on a local socket.
struct Sent {
    /// Empty at the end of input.
    std::string bytes;
    /// As the kernel names it, which is as its sender named it where that may name others (see
    /// `is_in_our_pid_namespace`); nothing when it named none.
    std::optional<pid_t> sender;
};

/// The next bytes on a connection of a listener that names senders; they all come from one
/// process. Waits like the stream's own reads, whose buffer it passes by.
Result<Sent> receive_from_sender(Stream& socket);

}  // namespace pelko::platform
