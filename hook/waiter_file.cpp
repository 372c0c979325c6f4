/*
 * Settles through a file per agent and session which of several waiting hooks is the newest. The
 * constructor claims the file unless a newer hook holds it, is_superseded reads a claimed file
 * again at each call, and the destructor removes it only while its text is still this hook's. The
 * file is replaced by a rename, not written in place, so a reader meets a whole entry.
 */
#include "hook/waiter_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "hook/data_folder.h"
#include "hook/system.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

using Hash = unsigned __int128;

/// A start further ahead than this comes from a clock that has since been set back.
constexpr UnixNanos max_clock_lead_nanos = 5'000'000'000;
constexpr std::size_t max_file_bytes = 64 << 10;

/// The 128-bit FNV-1a hash.
Hash hash_of(std::string_view bytes) {
    constexpr Hash prime = Hash{1} << 88 | 0x13b;
    Hash hash = Hash{0x6c62272e07bb0142} << 64 | 0x62b821756295c58d;
    for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * prime;
    return hash;
}

std::string file_name(Agent agent, std::string_view session_id) {
    const std::string word(agent_word(agent));
    // The zero byte keeps word and id apart: without it "ab" with "c" would hash as "a" with "bc".
    // Hashing also turns an id of any length, slashes included, into 32 hexadecimal digits.
    const auto hash = hash_of(word + '\0' + std::string(session_id));
    return word + "-" + format_integer(hash, 16, 2 * sizeof hash) + ".waiter";
}

constexpr mode_t owner_only = 0700;

/// The folder `waiters` in the data folder, made where it is missing. Everything later is done in
/// it through this descriptor, wherever its path may lead by then. None unless the data folder is
/// the user's alone and reached along a way that only the user can change.
File open_waiters_folder(const std::string& data_dir) {
    const File data = open_data_folder(data_dir);
    if (!data) return File(-1);
    ::mkdirat(data.fd(), "waiters", owner_only);
    // mkdirat also fails when the folder is already there, so its result is not looked at and this
    // open decides. A symbolic link in its place is refused.
    File folder(::openat(data.fd(), "waiters", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The umask may have cut the mode given to mkdirat, and an existing folder may have another;
    // the check below reads the result.
    if (folder) ::fchmod(folder.fd(), owner_only);
    struct stat status {};
    const bool is_private = folder && ::fstat(folder.fd(), &status) == 0 &&
                            status.st_uid == ::geteuid() && !(status.st_mode & (S_IWGRP | S_IWOTH));
    return is_private ? std::move(folder) : File(-1);
}

}  // namespace

UnixNanos unix_nanos_now() {
    const std::chrono::nanoseconds now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<UnixNanos>(std::max<std::int64_t>(now.count(), 0));
}

WaiterFile::WaiterFile(const std::string& data_dir, Agent agent, std::string_view session_id,
                       Waiter waiter)
    : waiter_(waiter), folder_(open_waiters_folder(data_dir)), name_(file_name(agent, session_id)) {
    if (!folder_) return;
    if (const auto named = read(); named && is_newer(*named)) {
        start_ = Start::Superseded;
    } else if (write()) {
        start_ = Start::Named;
    }
}

WaiterFile::~WaiterFile() {
    if (read_text() == content()) ::unlinkat(folder_.fd(), name_.c_str(), 0);
}

std::optional<std::string> WaiterFile::read_text() const {
    if (!folder_) return std::nullopt;
    const File file(::openat(folder_.fd(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return file ? read_to_end(file.fd(), max_file_bytes) : std::nullopt;
}

bool WaiterFile::is_superseded() const {
    if (start_ != Start::Named) return start_ == Start::Superseded;
    const auto named = read();
    if (!named || *named == waiter_) return false;
    if (is_newer(*named)) return true;
    // An older hook that read the file before this one claimed it can write over the claim
    // afterwards. Putting the claim back lets the older one see that it is superseded.
    write();
    return false;
}

bool WaiterFile::is_newer(const Waiter& other) const {
    // With the clock at 100 s and a rival started at 107 s, 107 is beyond 100 + 5, so the rival
    // does not count as newer and its entry is overwritten.
    return other > waiter_ && other.started <= unix_nanos_now() + max_clock_lead_nanos;
}

std::string WaiterFile::content() const {
    return format_integer(waiter_.started) + " " + format_integer(waiter_.pid) + "\n";
}

std::optional<Waiter> WaiterFile::read() const {
    const auto text = read_text().value_or("");
    const auto words = split_words(text);
    // Missing, unreadable and empty files all end here; words past the second are ignored.
    if (!is_utf8(text) || words.size() < 2) return std::nullopt;
    const auto started = parse_integer<UnixNanos>(words[0]);
    const auto pid = parse_integer<Pid>(words[1]);
    if (!started || !pid) return std::nullopt;
    return Waiter{*started, *pid};
}

bool WaiterFile::write() const {
    // The pid keeps hooks that write at the same time from sharing a temporary file.
    const auto temporary = "." + name_ + ".tmp-" + format_integer(waiter_.pid);
    const File file(::openat(folder_.fd(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file && write_fully(file.fd(), content()) &&
        ::renameat(folder_.fd(), temporary.c_str(), folder_.fd(), name_.c_str()) == 0) {
        return true;
    }
    ::unlinkat(folder_.fd(), temporary.c_str(), 0);
    return false;
}

}  // namespace pelko::hook
