#include "hook/waiter_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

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
    const auto hash = hash_of(word + '\0' + std::string(session_id));
    return word + "-" + format_integer(hash, 16, 2 * sizeof hash) + ".waiter";
}

/// Whether it worked shows when the file is written.
void create_private_folder(const std::string& path) {
    constexpr mode_t owner_only = 0700;
    for (auto slash = path.find('/', 1); slash != path.npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), owner_only);
    }
    ::mkdir(path.c_str(), owner_only);
    ::chmod(path.c_str(), owner_only);
}

}  // namespace

UnixNanos unix_nanos_now() {
    const std::chrono::nanoseconds now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<UnixNanos>(std::max<std::int64_t>(now.count(), 0));
}

WaiterFile::WaiterFile(const std::string& data_dir, Agent agent, std::string_view session_id,
                       Waiter waiter)
    : waiter_(waiter),
      folder_(data_dir + "/waiters"),
      name_(file_name(agent, session_id)),
      path_(folder_ + "/" + name_) {
    create_private_folder(folder_);
    if (const auto named = read(); named && is_newer(*named)) {
        start_ = Start::Superseded;
    } else if (write()) {
        start_ = Start::Named;
    }
}

WaiterFile::~WaiterFile() {
    if (read_file(path_, max_file_bytes) == content()) ::unlink(path_.c_str());
}

bool WaiterFile::is_superseded() const {
    if (start_ != Start::Named) return start_ == Start::Superseded;
    const auto named = read();
    if (!named || *named == waiter_) return false;
    if (is_newer(*named)) return true;
    write();
    return false;
}

bool WaiterFile::is_newer(const Waiter& other) const {
    return other > waiter_ && other.started <= unix_nanos_now() + max_clock_lead_nanos;
}

std::string WaiterFile::content() const {
    return format_integer(waiter_.started) + " " + format_integer(waiter_.pid) + "\n";
}

std::optional<Waiter> WaiterFile::read() const {
    const auto text = read_file(path_, max_file_bytes).value_or("");
    const auto words = split_words(text);
    if (!is_utf8(text) || words.size() < 2) return std::nullopt;
    const auto started = parse_integer<UnixNanos>(words[0]);
    const auto pid = parse_integer<Pid>(words[1]);
    if (!started || !pid) return std::nullopt;
    return Waiter{*started, *pid};
}

bool WaiterFile::write() const {
    const auto temporary = folder_ + "/." + name_ + ".tmp-" + format_integer(waiter_.pid);
    const File file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (file && write_fully(file.fd(), content()) &&
        ::rename(temporary.c_str(), path_.c_str()) == 0) {
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace pelko::hook
