#include "hook/system.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>

#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr std::size_t read_piece_bytes = 8192;

/// After a failed read or write: whether to try again. An agent may hand us non-blocking streams.
bool wait_to_retry(int fd, short event) {
    pollfd wanted{fd, event, 0};
    return errno == EINTR || (errno == EAGAIN && ::poll(&wanted, 1, -1) >= 0);
}

}  // namespace

std::optional<std::string> read_to_end(int fd, std::size_t limit) {
    std::string bytes;
    while (bytes.size() <= limit) {
        char piece[read_piece_bytes];
        const auto count = ::read(fd, piece, sizeof piece);
        if (count == 0) return bytes;
        if (count > 0) {
            bytes.append(piece, static_cast<std::size_t>(count));
        } else if (!wait_to_retry(fd, POLLIN)) {
            break;
        }
    }
    return std::nullopt;
}

void drain(int fd) {
    char piece[read_piece_bytes];
    for (;;) {
        const auto count = ::read(fd, piece, sizeof piece);
        if (count == 0 || (count < 0 && !wait_to_retry(fd, POLLIN))) return;
    }
}

std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
    const File file(::open(path.c_str(), O_RDONLY));
    return file ? read_to_end(file.fd(), limit) : std::nullopt;
}

bool write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (const auto count = ::write(fd, bytes.data(), bytes.size()); count >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (!wait_to_retry(fd, POLLOUT)) {
            return false;
        }
    }
    return true;
}

std::string_view environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value && is_utf8(value) ? value : "";
}

std::optional<std::string> resolve_data_dir() {
    if (const char* folder = std::getenv("PELKO_HOME"); folder && *folder) {
        if (*folder == '/') return folder;
        write_fully(STDERR_FILENO, "pelko-hook: PELKO_HOME is set to " + std::string(folder) +
                                       ", which is not a full path, so Pelko cannot be reached.\n");
        return std::nullopt;
    }
    std::string home;
    if (const char* given = std::getenv("HOME")) {
        home = given;
    } else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    // Else the agent's project would hold Pelko's data folder.
    if (!home.starts_with('/')) {
        const char* given = std::getenv("HOME");
        const std::string why = !given   ? "HOME is not set, and the user database gives no home"
                                : *given ? "HOME is set to " + home + ", which is not a full path"
                                         : "HOME is set but empty";
        write_fully(STDERR_FILENO, "pelko-hook: " + why + ", so Pelko cannot be reached.\n");
        return std::nullopt;
    }
    return home + "/.pelko";
}

}  // namespace pelko::hook
