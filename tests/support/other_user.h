#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace pelko::test {

/// Another user of this computer, as a child process that became that user, to connect to a
/// socket whose modes someone loosened. Only the superuser can make one. The child makes plain
/// system calls alone, as fits a fork of a process with threads.
constexpr uid_t nobody = 65534;

/// How the other user's peer ends its request.
enum class Then { Read, FinishWritingAndRead };

/// Connects, sends `request` unless it is empty, and gives all that came back; when the child
/// failed, what it failed at.
std::string ask_as_other_user(const Path& socket, std::string_view request, Then then = Then::Read);

/// Connections that another user makes and holds without a word until this is dropped.
class SilentConnections {
public:
    /// Returns once they are all made: queued for accepting, at least.
    SilentConnections(const Path& socket, size_t count);
    SilentConnections(const SilentConnections&) = delete;
    ~SilentConnections();

    /// Empty unless the child failed.
    const std::string& failure() const { return failure_; }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    std::string failure_;
};

/// A socket that another user listens on, with a folder of theirs around it, until this is dropped.
/// It answers every connection with `answer` at once, and hears what each sends until it hangs up.
class OtherUsersSocket {
public:
    /// Makes `folder` (mode 0777, as the other user) in a folder that they may write to, and the
    /// socket `name` in it. Returns once the socket listens.
    OtherUsersSocket(const Path& folder, std::string answer, std::string_view name = "pelko.sock");
    OtherUsersSocket(const OtherUsersSocket&) = delete;
    ~OtherUsersSocket();

    /// Empty unless the child failed.
    const std::string& failure() const { return failure_; }
    /// Waits for the next connection to end, and gives how many bytes it sent.
    std::optional<size_t> next_heard();

private:
    pid_t child_ = -1;
    int heard_ = -1;
    std::string failure_;
};

/// Another user's processes that connect and hang up again, as fast as they can, until this is
/// dropped.
class ConnectionStorm {
public:
    /// Returns once each process has made a first connection.
    ConnectionStorm(const Path& socket, size_t processes);
    ConnectionStorm(const ConnectionStorm&) = delete;
    ~ConnectionStorm();

    /// Empty unless a child failed.
    const std::string& failure() const { return failure_; }

private:
    std::vector<pid_t> children_;
    std::string failure_;
};

}  // namespace pelko::test
