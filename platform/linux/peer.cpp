#include "platform/peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/files.h"
#include "base/runtime.h"
#include "base/system_call.h"

// This version of the C library declares its process-descriptor calls for C alone.
extern "C" {
#include <sys/pidfd.h>
}

// Linux 6.5 and later keep a process descriptor of the process that connected. The C library of
// the oldest system that we build on does not name the option yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace pelko::platform {
namespace {

constexpr size_t receive_piece_bytes = 4096;
/// Descriptors that a peer sends along are closed at once; these many fit beside its credentials.
constexpr size_t passed_descriptor_room = 8;

/// A descriptor for the number alone would be of whichever process has the number by now, so it is
/// held to the credentials of the one that connected.
Descriptor process_with_number(const Peer& peer) {
    Descriptor handle(pidfd_open(peer.pid, 0));
    if (!handle) return {};
    const auto folder = files::link_status(fmt::format("/proc/{}", peer.pid));
    if (!folder || folder->owner != peer.user) return {};
    return handle;
}

Descriptor connected_process(const Stream& socket, const Peer& peer) {
    int handle = -1;
    socklen_t size = sizeof handle;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_PEERPIDFD, &handle, &size) == 0) {
        return Descriptor(handle);
    }
    // Any other failure says that the process is gone.
    return errno == ENOPROTOOPT ? process_with_number(peer) : Descriptor();
}

void take_control_messages(msghdr& message, Sent& sent) {
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET) continue;
        if (part->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
            if (credentials.pid > 0) sent.sender = credentials.pid;
        } else if (part->cmsg_type == SCM_RIGHTS) {
            const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t index = 0; index < count; ++index) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(part) + index * sizeof(int), sizeof descriptor);
                close(descriptor);
            }
        }
    }
}

Result<void> pass_credentials(int socket) {
    constexpr int on = 1;
    TRY(system_call([&] { return setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on); }));
    return {};
}

}  // namespace

std::optional<Peer> peer_of(const Stream& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return {};
    return Peer{credentials.pid, credentials.uid};
}

bool is_own_user(const Stream& socket) {
    const auto peer = peer_of(socket);
    return peer && peer->user == geteuid();
}

Result<void> check_listener_is_own_user(const Stream& connection, const Path& socket_path,
                                        std::string_view expected) {
    if (is_own_user(connection)) return {};
    return fail("Another user listens on {}, not {}. Nothing was sent there.", socket_path,
                expected);
}

std::optional<PeerProcess> PeerProcess::of(const Stream& socket) {
    const auto peer = peer_of(socket);
    if (!peer || peer->pid <= 0) return {};
    Descriptor handle = connected_process(socket, *peer);
    if (!handle) return {};
    PeerProcess process(std::move(handle), peer->pid, peer->user);
    if (!process.is_alive()) return {};
    return process;
}

bool PeerProcess::is_alive() const {
    // Signal 0 only asks whether the process could be signalled.
    return pidfd_send_signal(handle_.get(), 0, nullptr, 0) == 0 || errno == EPERM;
}

bool PeerProcess::runs_program(const Path& program) const {
    const auto running = files::status(fmt::format("/proc/{}/exe", pid_));
    const auto wanted = files::status(program);
    // Read after the file: then the number was still this process's when the file was read.
    return running && wanted && running->device == wanted->device &&
           running->inode == wanted->inode && is_alive();
}

bool PeerProcess::is_in_our_pid_namespace() const {
    const auto theirs = files::status(fmt::format("/proc/{}/ns/pid", pid_));
    const auto ours = files::status("/proc/self/ns/pid");
    // Read after the file, as above.
    return theirs && ours && theirs->device == ours->device && theirs->inode == ours->inode &&
           is_alive();
}

Result<void> name_senders(const LocalListener& listener) {
    return pass_credentials(listener.fd());
}

Result<void> name_senders(const Stream& connection) {
    return pass_credentials(connection.fd());
}

bool has_unread(const Stream& socket) {
    char byte = 0;
    return recv(socket.fd(), &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT) > 0;
}

Result<Sent> receive_from_sender(Stream& socket) {
    while (true) {
        char data[receive_piece_bytes];
        alignas(cmsghdr) char
            control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * passed_descriptor_room)];
        iovec piece{data, sizeof data};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const auto count = system_call(
            [&] { return recvmsg(socket.fd(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT); });
        if (!count && count.error().code == EAGAIN) {
            wait_readable(socket.fd());
            continue;
        }
        Sent sent{.bytes = std::string(data, static_cast<size_t>(TRY(count)))};
        take_control_messages(message, sent);
        return sent;
    }
}

}  // namespace pelko::platform
