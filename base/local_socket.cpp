#include "base/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/channel.h"
#include "base/files.h"
#include "base/runtime.h"
#include "base/system_call.h"

namespace pelko {
namespace {

/// How often a connection is tried again while the listener's queue is full.
constexpr auto full_queue_pause = 10ms;
/// Of the connections that are turned away, of every listener of the process together.
constexpr size_t turned_away_at_once = 16;
constexpr auto turned_away_patience = 1s;
/// What a turned-away peer may send meanwhile is read and dropped.
constexpr size_t turned_away_bytes = 64 << 10;

Result<sockaddr_un> address_of(const Path& path) {
    sockaddr_un address{.sun_family = AF_UNIX};
    if (path.native().size() >= sizeof address.sun_path) return fail_errno(ENAMETOOLONG);
    path.native().copy(address.sun_path, sizeof address.sun_path);
    return address;
}

const sockaddr* generic(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

Result<Descriptor> new_socket() {
    return Descriptor(TRY(system_call(
        [] { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); })));
}

/// Drops what the peer has sent so far, without waiting for more: true when it has hung up, as a
/// storm's connections have by the time they are accepted, so that no task need wait for its end.
bool has_hung_up(const Stream& connection) {
    char dropped[4096];
    for (size_t total = 0; total < turned_away_bytes;) {
        const auto got = system_call(
            [&] { return ::recv(connection.fd(), dropped, sizeof dropped, MSG_DONTWAIT); });
        if (!got) return got.error().code != EAGAIN;
        if (*got == 0) return true;
        total += size_t(*got);
    }
    return false;
}

}  // namespace

Result<Stream> connect_local(const Path& socket_path) {
    const sockaddr_un address = TRY(address_of(socket_path));
    Descriptor socket = TRY(new_socket());
    while (connect(socket.get(), generic(address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINTR) return fail_errno();
        sleep_for(full_queue_pause);
    }
    return Stream(std::move(socket));
}

Result<LocalListener> LocalListener::bind(const Path& socket_path, mode_t mode, int queue) {
    const sockaddr_un address = TRY(address_of(socket_path));
    Descriptor socket = TRY(new_socket());
    TRY(system_call([&] { return ::bind(socket.get(), generic(address), sizeof address); }));
    TRY(files::set_permissions(socket_path, mode));
    TRY(system_call([&] { return listen(socket.get(), queue); }));
    return LocalListener(std::move(socket));
}

Result<Stream> LocalListener::accept() {
    while (true) {
        const auto accepted =
            system_call([&] { return accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC); });
        if (accepted || accepted.error().code != EAGAIN) return Stream(Descriptor(TRY(accepted)));
        wait_readable(socket_.fd());
    }
}

void turn_away(TaskGroup& tasks, Stream connection, std::string_view line) {
    // The socket is new, so the line fits without a wait.
    (void)connection.write_line(line);
    connection.finish_writing();
    if (has_hung_up(connection)) return;
    static Semaphore waiting(turned_away_at_once);
    auto permit = waiting.try_acquire();
    if (!permit) return;
    tasks.spawn("turned away",
                [connection = std::move(connection), permit = std::move(permit)]() mutable {
                    (void)with_timeout(turned_away_patience,
                                       [&] { return connection.read_all(turned_away_bytes); });
                    connection.close();
                });
}

}  // namespace pelko
