#include "hook/agent_input.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "hook/system.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr std::size_t max_link_bytes = 256;
constexpr std::size_t diagnosis_bytes = 8192;
constexpr std::size_t max_description_bytes = 4096;
/// The reading side is shut: the peer closed its end or shut it for writing.
constexpr std::uint8_t receiving_shut = 1;

enum class InputKind { Pipe, Socket };

struct Input {
    InputKind kind;
    ino_t inode;
};

/// What the process reads from, as the system names it: "pipe:[inode]" or "socket:[inode]".
std::optional<Input> standard_input_of(const std::string& link) {
    char buffer[max_link_bytes];
    const auto size = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (size <= 0) return std::nullopt;
    const std::string_view target(buffer, static_cast<std::size_t>(size));
    for (const auto& [prefix, kind] :
         {std::pair{std::string_view("pipe:["), InputKind::Pipe},
          std::pair{std::string_view("socket:["), InputKind::Socket}}) {
        if (!target.starts_with(prefix) || !target.ends_with(']')) continue;
        const auto digits = target.substr(prefix.size(), target.size() - prefix.size() - 1);
        if (const auto inode = parse_integer<ino_t>(digits)) return Input{kind, *inode};
    }
    return std::nullopt;
}

/// The pipe is opened for a look only: this end never reads, so all that is written stays the
/// agent's.
bool pipe_has_ended(const std::string& link, ino_t inode) {
    const File pipe(::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!pipe || ::fstat(pipe.fd(), &opened) != 0 || !S_ISFIFO(opened.st_mode) ||
        opened.st_ino != inode) {
        return false;
    }
    pollfd wanted{pipe.fd(), POLLIN, 0};
    if (::poll(&wanted, 1, 0) != 1) return false;
    return (wanted.revents & POLLHUP) && !(wanted.revents & POLLIN);
}

struct SocketState {
    std::optional<std::uint8_t> shut;
    std::optional<std::uint32_t> unread_bytes;
};

/// Reads the attributes of the kernel's description of one local socket.
SocketState read_socket_state(const nlmsghdr& header) {
    SocketState state;
    const auto* begin = reinterpret_cast<const char*>(NLMSG_DATA(&header));
    const auto* end = reinterpret_cast<const char*>(&header) + header.nlmsg_len;
    for (const char* at = begin + NLMSG_ALIGN(sizeof(unix_diag_msg)); at + sizeof(nlattr) <= end;) {
        nlattr attribute;
        std::memcpy(&attribute, at, sizeof attribute);
        if (attribute.nla_len < sizeof attribute || at + attribute.nla_len > end) break;
        const char* value = at + NLA_HDRLEN;
        const std::size_t value_size = attribute.nla_len - NLA_HDRLEN;
        if (attribute.nla_type == UNIX_DIAG_SHUTDOWN && value_size >= 1) {
            state.shut = static_cast<std::uint8_t>(*value);
        } else if (attribute.nla_type == UNIX_DIAG_RQLEN && value_size >= sizeof(unix_diag_rqlen)) {
            unix_diag_rqlen queues;
            std::memcpy(&queues, value, sizeof queues);
            state.unread_bytes = queues.udiag_rqueue;
        }
        at += NLA_ALIGN(attribute.nla_len);
    }
    return state;
}

/// A local socket cannot be opened by name, so the kernel's socket diagnosis tells its state.
bool socket_has_ended(ino_t inode) {
    const File diagnosis(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnosis) return false;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } question{};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.request.sdiag_family = AF_UNIX;
    question.request.udiag_states = ~0u;
    question.request.udiag_ino = static_cast<std::uint32_t>(inode);
    question.request.udiag_show = UDIAG_SHOW_RQLEN;
    question.request.udiag_cookie[0] = question.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnosis.fd(), &question, sizeof question, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != sizeof question) {
        return false;
    }
    // The kernel answers while it takes the question, so the answer is there already.
    alignas(nlmsghdr) char answer[diagnosis_bytes];
    const auto size = ::recv(diagnosis.fd(), answer, sizeof answer, MSG_DONTWAIT);
    if (size < 0) return false;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<std::size_t>(size)) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        return false;
    }
    unix_diag_msg described;
    std::memcpy(&described, NLMSG_DATA(header), sizeof described);
    if (described.udiag_ino != inode) return false;
    const auto state = read_socket_state(*header);
    return state.shut && (*state.shut & receiving_shut) && state.unread_bytes == 0u;
}

/// Where the process reads from in the file that it has open there, as the system tells it:
/// "pos:\t<offset>" among the lines of the descriptor's description. Nothing for a descriptor that
/// is open for writing alone, whose offset says nothing of reading.
std::optional<off_t> reading_offset(const std::string& description) {
    const auto text = read_file(description, max_description_bytes);
    if (!text) return std::nullopt;
    std::optional<off_t> offset;
    bool reads = false;
    for (const auto line : split(*text, '\n')) {
        const auto field = split(line, ':');
        if (field.size() != 2) continue;
        const auto value = trim(field[1]);
        if (field[0] == "pos") offset = parse_integer<off_t>(value);
        if (field[0] == "flags") {
            const auto flags = parse_integer<unsigned>(value, 8);
            reads = flags && (*flags & O_ACCMODE) != O_WRONLY;
        }
    }
    return reads ? offset : std::nullopt;
}

/// A regular file never keeps its reader waiting: each read gives what it holds, or its end, at
/// once. An agent that reads ahead of its turns, as `claude --print` does, has therefore read it
/// through by the time a turn ends; Claude Code reads it by position, which leaves the offset at
/// the start. Only an offset partway through shows a reader that reads in order and has not
/// reached the end yet. The file is looked at, not opened.
bool file_has_ended(const std::string& link, const std::string& description) {
    struct stat before {
    }, after{};
    if (::stat(link.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
    const auto offset = reading_offset(description);
    // The process may have put another file in its place meanwhile.
    if (!offset || ::stat(link.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        return false;
    }
    return *offset == 0 || *offset >= after.st_size;
}

}  // namespace

bool input_has_ended(Pid pid) {
    const auto process = "/proc/" + std::to_string(pid);
    const auto link = process + "/fd/0";
    const auto input = standard_input_of(link);
    if (!input) return file_has_ended(link, process + "/fdinfo/0");
    return input->kind == InputKind::Pipe ? pipe_has_ended(link, input->inode)
                                          : socket_has_ended(input->inode);
}

}  // namespace pelko::hook
