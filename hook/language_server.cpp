#include "hook/language_server.h"

#include <netdb.h>
#include <netinet/in.h>

#include <memory>

#include "hook/connection.h"
#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr auto connect_patience = 2s;
constexpr auto transfer_patience = 30s;
constexpr std::size_t max_response_bytes = 4 << 20;
constexpr std::string_view line_end = "\r\n";
constexpr std::string_view head_end = "\r\n\r\n";

using Addresses = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

/// Resolves "host:port" or "[IPv6 address]:port".
Addresses resolve(const std::string& address) {
    addrinfo* first = nullptr;
    const auto colon = address.rfind(':');
    if (colon != npos && parse_integer<std::uint16_t>(address.substr(colon + 1))) {
        auto host = address.substr(0, colon);
        if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
        const addrinfo hints{.ai_flags = AI_NUMERICSERV, .ai_socktype = SOCK_STREAM};
        if (::getaddrinfo(host.c_str(), &address[colon + 1], &hints, &first) != 0) first = nullptr;
    }
    return {first, ::freeaddrinfo};
}

bool is_loopback(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        const auto host = ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
        return host >> 24 == IN_LOOPBACKNET;
    }
    return address.sa_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

std::optional<Connection> connect_on_loopback(const std::string& address) {
    const auto addresses = resolve(address);
    for (const auto* entry = addresses.get(); entry; entry = entry->ai_next) {
        if (!is_loopback(*entry->ai_addr)) continue;
        const auto deadline = Clock::now() + connect_patience;
        if (auto connection = Connection::open(*entry->ai_addr, entry->ai_addrlen, deadline)) {
            return connection;
        }
    }
    return std::nullopt;
}

bool is_chunked(std::string_view head) {
    auto plain = lower_ascii(std::string(head));
    std::erase_if(plain, [](char byte) { return byte == ' ' || byte == '\r'; });
    return is_listed("transfer-encoding:chunked", split(plain, '\n'));
}

std::optional<std::string> decode_chunked_body(std::string_view bytes) {
    std::string body;
    for (auto end = bytes.find(line_end); end != npos; end = bytes.find(line_end)) {
        const auto size_line = bytes.substr(0, end);
        const auto digits = trim(size_line.substr(0, size_line.find(';')));
        const auto size = parse_integer<std::size_t>(digits, 16);
        if (size == 0) return body;
        bytes.remove_prefix(end + line_end.size());
        if (!size || *size > bytes.size()) break;
        body += bytes.substr(0, *size);
        bytes.remove_prefix(std::min(*size + line_end.size(), bytes.size()));
    }
    return std::nullopt;
}

}  // namespace

HttpResponse LanguageServer::call(std::string_view path, std::string_view body) const {
    auto connection = connect_on_loopback(address);
    if (!connection) return {};
    std::string request = "POST /" + std::string(path) + " HTTP/1.1\r\n";
    request += "Host: " + address + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Connect-Protocol-Version: 1\r\n";
    request += "x-codeium-csrf-token: " + token + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    request += body;
    if (!connection->write(request, transfer_patience)) return {};
    return parse_http_response(connection->read_rest(max_response_bytes, transfer_patience));
}

HttpResponse parse_http_response(std::string_view bytes) {
    const auto head_size = bytes.find(head_end);
    const auto head = bytes.substr(0, head_size);
    if (head_size == npos || !is_utf8(head)) return {};
    const auto words = split_words(head);
    const auto status = words.size() > 1 ? parse_integer<std::uint16_t>(words[1]) : std::nullopt;
    const auto sent = bytes.substr(head_size + head_end.size());
    const auto body = is_chunked(head) ? decode_chunked_body(sent) : std::string(sent);
    if (!status || !body) return {};
    return {*status, repair_utf8(*body)};
}

}  // namespace pelko::hook
