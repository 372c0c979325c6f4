#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::hook {

struct HttpResponse {
    /// 0 when the call could not be made or its response could not be read.
    std::uint16_t status = 0;
    std::string body;
    bool operator==(const HttpResponse&) const = default;
};

/// The Antigravity editor's language server.
struct LanguageServer {
    /// A host and a port. The token is only ever sent to a loopback address.
    std::string address;
    std::string token;

    /// Posts one JSON body, on a connection of its own.
    HttpResponse call(std::string_view path, std::string_view body) const;
};

/// Reads all that the server sent before it closed the connection.
HttpResponse parse_http_response(std::string_view bytes);

}  // namespace pelko::hook
