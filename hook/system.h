#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hook/agent_input.h"

namespace pelko::hook {

/// Owns a file descriptor; a negative one is none.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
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

/// `PELKO_HOME`, or else `.pelko` in the home folder: HOME, or the user database's home where HOME
/// is not set. None, said on standard error, where that home or `PELKO_HOME` is not a full path.
std::optional<std::string> resolve_data_dir();

/// The process that started this one. Hooks that wait must not outlive it, nor hold up an agent
/// that has nothing more to do than wait for them.
class Parent {
public:
    /// From now on the parent counts as gone also once `agent`, which exits when its input ends,
    /// has read all of it. Then it is looked at more often, since the agent waits to exit.
    void end_with_input_of(Pid agent) { input_reader_ = agent; }

    bool is_gone() const {
        return has_ended() || (input_reader_ && input_has_ended(*input_reader_));
    }
    /// Whether the parent itself has ended, and with it whoever would read this hook's output.
    bool has_ended() const { return id_ == init_process || ::getppid() != id_; }
    std::chrono::steady_clock::duration check_interval() const {
        using namespace std::chrono_literals;
        return input_reader_ ? 100ms : 1s;
    }

private:
    static constexpr pid_t init_process = 1;
    pid_t id_ = ::getppid();
    std::optional<Pid> input_reader_;
};

}  // namespace pelko::hook
