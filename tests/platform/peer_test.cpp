/*
 * Checks how a local socket's peer is identified, both as the process that connected and as the
 * sender of each piece of data, which differ once a connection is inherited across fork. Most
 * tests hold both ends in this process and fork only where another sender or namespace is needed.
 * Naming of senders is switched on at the listener before connecting, or later on the accepted
 * stream, and the order decides whether early bytes carry a sender.
 */
#include "platform/peer.h"

#include <gmock/gmock.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::platform {
namespace {

using test::must;

/// A listener that names senders, and one connection to it from this process.
struct Connected {
    // Members are built in this order, and the listener needs the folder to exist for its socket.
    test::Scratch scratch;
    LocalListener listener = must(LocalListener::bind(scratch / "socket"));
    Stream client;
    Stream server;

    Connected() {
        must(name_senders(listener));
        // Connecting before accepting does not block on one thread: the kernel queues the
        // connection at the listener.
        client = must(connect_local(scratch / "socket"));
        server = must(listener.accept());
    }
};

// Writes from a forked child through the connection that it inherited. Waiting for the child means
// that its bytes are already in the socket when this returns. It leaves by _exit, so it runs none
// of the test program's own cleanup.
void write_in_child(const Stream& client, std::string_view bytes) {
    const pid_t child = fork();
    if (child == 0) _exit(write(client.fd(), bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    int status = 0;
    waitpid(child, &status, 0);
}

// The open folder itself takes a descriptor and is counted too, equally on each call, so only
// differences between two counts mean anything.
size_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

TEST(PeerTest, TellsTheProcessThatConnectedFromOneThatInheritedTheConnection) {
    Connected connection;
    const auto peer = PeerProcess::of(connection.server);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid(), getpid());
    EXPECT_EQ(peer->user(), geteuid());
    EXPECT_TRUE(peer->runs_program(std::filesystem::read_symlink("/proc/self/exe")));
    EXPECT_FALSE(peer->runs_program("/bin/sh"));

    must(connection.client.write("own"));
    EXPECT_EQ(must(receive_from_sender(connection.server)).sender, getpid());
    write_in_child(connection.client, "inherited");
    const Sent inherited = must(receive_from_sender(connection.server));
    EXPECT_EQ(inherited.bytes, "inherited");
    // The connection still belongs to this process, but the sender is the child that wrote.
    EXPECT_NE(inherited.sender, getpid());
}

TEST(PeerTest, SentBeforeTheConnectionWasAcceptedStillNamesItsSender) {
    test::Scratch scratch;
    auto listener = must(LocalListener::bind(scratch / "socket"));
    must(name_senders(listener));
    Stream client = must(connect_local(scratch / "socket"));
    must(client.write("early"));
    Stream server = must(listener.accept());
    EXPECT_EQ(must(receive_from_sender(server)).sender, getpid());
}

TEST(PeerTest, NamesTheSendersOnAConnectionMadeBeforeItsListenerDid) {
    test::Scratch scratch;
    auto listener = must(LocalListener::bind(scratch / "socket"));
    Stream client = must(connect_local(scratch / "socket"));
    must(client.write("unnamed"));
    must(name_senders(listener));
    Stream server = must(listener.accept());
    // The bytes were written before naming was switched on, so they arrive without a sender rather
    // than with a guessed one.
    EXPECT_EQ(must(receive_from_sender(server)).sender, std::nullopt);

    // Switching it on for the accepted stream works for what is written from then on.
    must(name_senders(server));
    must(client.write("named"));
    EXPECT_EQ(must(receive_from_sender(server)).sender, getpid());
}

TEST(PeerTest, TellsAProcessInAPidNamespaceOfItsOwn) {
    Connected ours;
    const auto own = PeerProcess::of(ours.server);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->is_in_our_pid_namespace());

    // A grandchild, the first process of a user and pid namespace of its own, connects, says so on
    // `ready` and waits for the end of `hold`. Plain system calls only, after the fork.
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    // Built before the fork, since allocating memory in the child is not sure to work if other
    // threads were running.
    const std::string path = (ours.scratch / "socket").string();
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // A copy of the write end left open here would keep the read of `hold` below from ever
        // reaching its end.
        close(hold[1]);
        // unshare moves only later children into the new pid namespace, not the caller, hence the
        // second fork. The middle process exits at once, also when the system refuses the
        // namespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0 || fork() != 0) _exit(0);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{.sun_family = AF_UNIX};
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
        if (write(ready[1], "+", 1) != 1) _exit(1);
        char byte = 0;
        while (read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    // With this end closed, the read below returns 0 instead of blocking when no grandchild lives
    // to write its byte.
    close(ready[1]);
    close(hold[0]);
    char byte = 0;
    const bool connected = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    std::optional<PeerProcess> theirs;
    // Accepting without a connection would block for good. The grandchild still waits on `hold`,
    // so it is alive while it is looked up.
    if (connected) theirs = PeerProcess::of(must(ours.listener.accept()));
    close(hold[1]);
    waitpid(child, nullptr, 0);
    if (!connected) GTEST_SKIP() << "no namespace of its own for a process here";
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(theirs->is_in_our_pid_namespace());
}

TEST(PeerTest, ClosesTheDescriptorsThatAPeerSendsAlong) {
    Connected connection;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    char byte = 'x';
    iovec piece{&byte, 1};
    // CMSG_SPACE counts the padding that the buffer needs, while cmsg_len below takes CMSG_LEN,
    // without it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof pipe_ends)] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof pipe_ends);
    std::memcpy(CMSG_DATA(part), pipe_ends, sizeof pipe_ends);
    ASSERT_EQ(sendmsg(connection.client.fd(), &message, 0), 1);
    // The message in flight keeps the pipe open by itself, so these copies can go. Counting after
    // this and before receiving means that a received descriptor left open would raise the second
    // count.
    close(pipe_ends[0]);
    close(pipe_ends[1]);

    const size_t before = open_descriptors();
    EXPECT_EQ(must(receive_from_sender(connection.server)).bytes, "x");
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace pelko::platform
