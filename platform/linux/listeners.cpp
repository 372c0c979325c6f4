#include "platform/listeners.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace pelko::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view listening_state = "0A";

template <class Number>
std::optional<Number> hex_number(std::string_view text) {
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    return number;
}

/// The kernel writes each 32-bit word of an address in the byte order of this machine.
std::optional<std::string> address_bytes(std::string_view hex) {
    if (hex.size() % 8 != 0) return std::nullopt;
    std::string bytes;
    for (size_t word = 0; word < hex.size(); word += 8) {
        const auto value = hex_number<uint32_t>(hex.substr(word, 8));
        if (!value) return std::nullopt;
        bytes.append(reinterpret_cast<const char*>(&*value), sizeof *value);
    }
    return bytes;
}

struct Reach {
    bool reached = false;
    bool takes_ipv4 = false;
};

Reach reach_of(const std::string& address) {
    const std::string any_v4(4, '\0');
    const std::string loopback_v4("\x7f\0\0\x01", 4);
    if (address.size() == 4) {
        const bool reached = address == any_v4 || address == loopback_v4;
        return {reached, reached};
    }
    const std::string any_v6(16, '\0');
    std::string loopback_v6(16, '\0');
    loopback_v6[15] = '\x01';
    const std::string mapped_prefix = std::string(10, '\0') + "\xff\xff";
    if (address == any_v6 || address == loopback_v6) return {true, false};
    if (address.starts_with(mapped_prefix)) {
        const Reach mapped = reach_of(address.substr(mapped_prefix.size()));
        return {mapped.reached, mapped.reached};
    }
    return {};
}

struct Row {
    PortListener listener;
    uint64_t inode = 0;
};

/// A line of /proc/net/tcp or tcp6: "sl local remote st queues timer retransmits uid timeout
/// inode ...", the local address as "ADDRESS:PORT" in hexadecimal.
std::optional<Row> read_row(const std::string& line, IpFamily family, uint16_t port) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
        return std::nullopt;
    }
    const size_t colon = local.find(':');
    if (state != listening_state || colon == std::string::npos) return std::nullopt;
    if (hex_number<uint16_t>(std::string_view(local).substr(colon + 1)) != port) return {};
    const auto address = address_bytes(std::string_view(local).substr(0, colon));
    const Reach reach = address ? reach_of(*address) : Reach{};
    uid_t user = 0;
    uint64_t number = 0;
    if (!reach.reached ||
        std::from_chars(uid.data(), uid.data() + uid.size(), user).ec != std::errc{} ||
        std::from_chars(inode.data(), inode.data() + inode.size(), number).ec != std::errc{}) {
        return std::nullopt;
    }
    return Row{{.family = family, .takes_ipv4 = reach.takes_ipv4, .user = user}, number};
}

void add_rows(const fs::path& table, IpFamily family, uint16_t port, std::vector<Row>& rows) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        if (auto row = read_row(line, family, port)) rows.push_back(*std::move(row));
    }
}

/// Which of the processes that this user may look into hold the sockets.
void add_holders(std::vector<Row>& rows) {
    std::map<std::string, Row*> by_link;
    for (Row& row : rows) by_link[fmt::format("socket:[{}]", row.inode)] = &row;
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; process != end;
         process.increment(error)) {
        pid_t pid = 0;
        const std::string name = process->path().filename();
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{})
            continue;
        std::error_code unreadable;
        for (fs::directory_iterator fd(process->path() / "fd", unreadable), last; fd != last;
             fd.increment(unreadable)) {
            std::error_code gone;
            const auto target = fs::read_symlink(fd->path(), gone);
            const auto found = by_link.find(target.native());
            if (found == by_link.end()) continue;
            auto& holders = found->second->listener.processes;
            if (std::ranges::find(holders, pid) == holders.end()) holders.push_back(pid);
        }
    }
}

}  // namespace

std::vector<PortListener> loopback_listeners(uint16_t port) {
    std::vector<Row> rows;
    add_rows("/proc/net/tcp", IpFamily::V4, port, rows);
    add_rows("/proc/net/tcp6", IpFamily::V6, port, rows);
    add_holders(rows);
    std::vector<PortListener> listeners;
    for (Row& row : rows) listeners.push_back(std::move(row.listener));
    return listeners;
}

std::optional<Path> working_folder(pid_t pid) {
    std::error_code error;
    Path folder = fs::read_symlink(fmt::format("/proc/{}/cwd", pid), error);
    // A folder that was removed is shown with a mark after its name.
    if (error || !folder.is_absolute() || !fs::is_directory(folder, error)) return std::nullopt;
    return folder;
}

}  // namespace pelko::platform
