#include "platform/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "base/runtime.h"

// This version of the C library declares its process-descriptor calls for C alone.
extern "C" {
#include <sys/pidfd.h>
}

namespace pelko::platform {
namespace {

namespace fs = std::filesystem;

const fs::path proc_root = "/proc";

std::optional<std::uint32_t> leading_number(std::string_view text) {
    std::uint32_t number = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
    return parsed.ec == std::errc{} ? std::optional{number} : std::nullopt;
}

/// The kernel marks a program that was replaced on disk while it ran, as an update does.
std::string executable_of(const fs::path& folder) {
    constexpr std::string_view replaced = " (deleted)";
    std::error_code unreadable;
    std::string path = fs::read_symlink(folder / "exe", unreadable);
    if (path.ends_with(replaced)) path.resize(path.size() - replaced.size());
    return path;
}

/// Reads "pid (name) state ppid ...". The name may itself hold blanks and parentheses.
std::optional<ProcessRow> read_row(const fs::path& folder, std::uint32_t pid) {
    std::ifstream file(folder / "stat");
    std::string stat;
    std::getline(file, stat, '\0');

    constexpr std::string_view up_to_parent = ") S ";
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (close == std::string::npos || open > close || close + up_to_parent.size() > stat.size()) {
        return std::nullopt;
    }
    const auto ppid = leading_number(std::string_view(stat).substr(close + up_to_parent.size()));
    if (!ppid) return std::nullopt;

    auto executable = executable_of(folder);
    if (executable.empty()) executable = stat.substr(open + 1, close - open - 1);
    return ProcessRow{.pid = pid, .ppid = *ppid, .executable = std::move(executable)};
}

}  // namespace

std::vector<ProcessRow> process_table() {
    std::vector<ProcessRow> rows;
    std::error_code error;
    for (fs::directory_iterator entry(proc_root, error), end; entry != end;
         entry.increment(error)) {
        const auto pid = leading_number(entry->path().filename().native());
        if (!pid) continue;
        if (auto row = read_row(entry->path(), *pid)) rows.push_back(std::move(*row));
    }
    std::ranges::sort(rows, {}, &ProcessRow::pid);
    return rows;
}

std::optional<ProcessRow> process_row(std::uint32_t pid) {
    return read_row(proc_root / std::to_string(pid), pid);
}

std::vector<std::string> process_arguments(std::uint32_t pid) {
    std::ifstream file(proc_root / std::to_string(pid) / "cmdline");
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word, '\0');) words.push_back(std::move(word));
    return words;
}

std::optional<std::string> process_environment_value(std::uint32_t pid, std::string_view name) {
    std::ifstream file(proc_root / std::to_string(pid) / "environ");
    for (std::string entry; std::getline(file, entry, '\0');) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::vector<bool> files_held_open(std::span<const Path> files) {
    // A file is known by its device and inode, which every name and every descriptor shares.
    std::multimap<std::pair<dev_t, ino_t>, size_t> wanted;
    for (size_t index = 0; index < files.size(); ++index) {
        struct stat status {};
        if (::stat(files[index].c_str(), &status) == 0)
            wanted.emplace(std::pair(status.st_dev, status.st_ino), index);
    }
    std::vector<bool> held(files.size(), false);
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::error_code error;
    for (fs::directory_iterator entry(proc_root, error), end; entry != end && !wanted.empty();
         entry.increment(error)) {
        const auto pid = leading_number(entry->path().filename().native());
        // What this process has open it only reads: its other threads may be reading them now.
        if (!pid || *pid == self) continue;
        // Another user's descriptors are not ours to list: the iteration ends at once.
        std::error_code unlisted;
        for (fs::directory_iterator open(entry->path() / "fd", unlisted), last; open != last;
             open.increment(unlisted)) {
            struct stat status {};
            if (::stat(open->path().c_str(), &status) != 0) continue;
            const auto [first, after] = wanted.equal_range(std::pair(status.st_dev, status.st_ino));
            for (auto found = first; found != after; ++found) held[found->second] = true;
            wanted.erase(first, after);
        }
    }
    return held;
}

std::optional<RunningProcess> RunningProcess::of(std::uint32_t pid, std::string_view program) {
    Descriptor handle(pidfd_open(static_cast<pid_t>(pid), 0));
    if (!handle) return std::nullopt;
    RunningProcess process(std::move(handle), pid);
    const auto folder = proc_root / std::to_string(pid);
    struct stat owner {};
    // Read after the descriptor was opened: then the number was still this process's, unless the
    // process has ended since.
    const auto row = ::stat(folder.c_str(), &owner) == 0 && owner.st_uid == ::geteuid()
                         ? read_row(folder, pid)
                         : std::nullopt;
    if (process.has_ended()) return process;
    if (!row || row->executable != program) return std::nullopt;
    return process;
}

void RunningProcess::wait_for_end() const {
    // A process descriptor turns readable as its process ends.
    wait_readable(handle_.get());
}

bool RunningProcess::has_ended() const {
    pollfd ended{.fd = handle_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&ended, 1, 0) != 0;
}

std::optional<RunningProcess> RunningProcess::another_hold() const {
    Descriptor handle(::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0));
    if (!handle) return std::nullopt;
    return RunningProcess(std::move(handle), pid_);
}

}  // namespace pelko::platform
