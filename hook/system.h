#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelko::hook {

/// Owns a file descriptor; a negative one is none.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

/// Everything up to the end of the input; nothing on an error, or when there is more than `limit`.
std::optional<std::string> read_to_end(int fd, std::size_t limit = SIZE_MAX);
std::optional<std::string> read_file(const std::string& path, std::size_t limit = SIZE_MAX);
/// Reads what is left of the input up to its end and keeps none of it, so that a writer is not left
/// waiting on a pipe that nobody reads.
void drain(int fd);
bool write_fully(int fd, std::string_view bytes);

/// The variable's value; empty when it is not set or is not UTF-8.
std::string_view environment_text(const char* name);

/// `PELKO_HOME`, or else `.pelko` in the home folder.
std::optional<std::string> resolve_data_dir();

/// The process that started this one. Hooks that wait must not outlive it.
class Parent {
public:
    bool is_gone() const { return id_ == init_process || ::getppid() != id_; }

private:
    static constexpr pid_t init_process = 1;
    pid_t id_ = ::getppid();
};

}  // namespace pelko::hook
