// pelko-lid-peer: a client of pelko-lid's door for its tests, which the daemon under test takes for
// the program that it serves. It prints what it heard, one line each.
//
//   pelko-lid-peer SOCKET ask LINE     the daemon's first line; then, if that was the greeting,
//                                      its answer to LINE, or "closed"
//   pelko-lid-peer SOCKET race COUNT   takes the lease on one connection, floods another with
//                                      COUNT lines, renews the lease and says how many of the
//                                      flood's lines were answered before the renewal was
//   pelko-lid-peer SOCKET hold COUNT   makes COUNT connections and says nothing on them; prints
//                                      each greeting, then "closed" once the daemon has closed
//                                      them all, or "open" if it has not after 20 seconds
//   pelko-lid-peer SOCKET again        takes the lease, closes the connection, and at once asks
//                                      on a new one; prints both answers

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* lease = "{\"hours\":4}\n";

int connect_to(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

/// A connection's lines, read a byte at a time so that nothing of the next one is taken.
struct Lines {
    int fd;
    /// Empty once the daemon has closed it.
    std::string next() const {
        std::string line;
        char byte = 0;
        while (read(fd, &byte, 1) == 1) {
            if (byte == '\n') return line;
            line += byte;
        }
        return line;
    }
};

void write_all(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (count <= 0) {
            std::perror("write");
            std::exit(3);
        }
        sent += size_t(count);
    }
}

int ask(const char* path, const std::string& line) {
    const Lines connection{connect_to(path)};
    const std::string first = connection.next();
    std::printf("%s\n", first.c_str());
    if (first != "{\"listening\":true}") return 0;
    write_all(connection.fd, line + "\n");
    const std::string answer = connection.next();
    std::printf("%s\n", answer.empty() ? "closed" : answer.c_str());
    return 0;
}

int race(const char* path, int count) {
    const Lines owner{connect_to(path)};
    owner.next();
    write_all(owner.fd, lease);
    std::printf("%s\n", owner.next().c_str());

    const Lines flood{connect_to(path)};
    flood.next();
    std::string lines;
    for (int index = 0; index < count; ++index) lines += lease;
    write_all(flood.fd, lines);
    write_all(owner.fd, lease);

    // The flood's answers are counted as they come, until the owner's own.
    int answered = 0;
    std::string owners_answer;
    pollfd both[] = {{.fd = owner.fd, .events = POLLIN}, {.fd = flood.fd, .events = POLLIN}};
    while (owners_answer.empty() && poll(both, 2, -1) > 0) {
        if (both[1].revents & POLLIN) {
            char piece[4096];
            const ssize_t got = read(flood.fd, piece, sizeof piece);
            for (ssize_t index = 0; index < got; ++index) answered += piece[index] == '\n';
            if (got <= 0) both[1].fd = -1;
        }
        if (both[0].revents & (POLLIN | POLLHUP)) owners_answer = owner.next() + " ";
    }
    std::printf("%safter %d of %d\n", owners_answer.c_str(), answered, count);
    return 0;
}

int hold(const char* path, int count) {
    std::vector<pollfd> held;
    for (int index = 0; index < count; ++index) {
        const Lines connection{connect_to(path)};
        std::printf("%s\n", connection.next().c_str());
        held.push_back({.fd = connection.fd, .events = POLLIN});
    }
    std::fflush(stdout);
    constexpr int patience_ms = 20'000;
    for (int open = count; open > 0;) {
        if (poll(held.data(), held.size(), patience_ms) <= 0) {
            std::printf("open\n");
            return 0;
        }
        for (auto& connection : held) {
            char byte = 0;
            if (connection.revents != 0 && read(connection.fd, &byte, 1) <= 0) {
                connection.fd = -1;
                --open;
            }
        }
    }
    std::printf("closed\n");
    return 0;
}

int again(const char* path) {
    for (int round = 0; round < 2; ++round) {
        const Lines connection{connect_to(path)};
        connection.next();
        write_all(connection.fd, lease);
        std::printf("%s\n", connection.next().c_str());
        close(connection.fd);
    }
    return 0;
}

}  // namespace

int main(int count, char** arguments) {
    if (count == 4 && std::strcmp(arguments[2], "ask") == 0) return ask(arguments[1], arguments[3]);
    if (count == 4 && std::strcmp(arguments[2], "race") == 0) {
        return race(arguments[1], std::atoi(arguments[3]));
    }
    if (count == 4 && std::strcmp(arguments[2], "hold") == 0) {
        return hold(arguments[1], std::atoi(arguments[3]));
    }
    if (count == 3 && std::strcmp(arguments[2], "again") == 0) return again(arguments[1]);
    std::fprintf(stderr,
                 "usage: pelko-lid-peer SOCKET ask LINE | race COUNT | hold COUNT | again\n");
    return 1;
}
