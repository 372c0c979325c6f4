#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/descriptor.h"
#include "base/result.h"
#include "base/time.h"

/// HTTP and WebSocket clients. They trust the system's certificate authorities, or those in the
/// file that `SSL_CERT_FILE` names. Their calls wait as "base/runtime.h" describes.
namespace pelko::http {

struct Header {
    std::string name;
    std::string value;
};

/// The first `size` bytes of an open file, read while they are sent.
struct FileBody {
    Descriptor file;
    uint64_t size = 0;
};

using Body = std::variant<std::monostate, std::string, FileBody>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    Body body;
    /// For the whole exchange. Running out of it fails with the code ETIMEDOUT.
    Duration timeout = 20s;
    /// A redirect never leads from HTTPS to HTTP. With none allowed, it is a response like another.
    int max_redirects = 0;
    /// Goes out at most once, redirects included. A kept connection that the server closed
    /// without answering then fails the request, where otherwise it is sent again on a new one.
    bool once = false;
    /// A longer `Response::body` fails with the code EMSGSIZE.
    size_t body_limit = 64 << 20;
    /// Connects to the host only at these addresses, in place of asking the resolver.
    struct Pin {
        std::string host;
        int port = 443;
        std::vector<std::string> addresses;
    };
    std::optional<Pin> pin;
    /// For a fetch on behalf of someone else: HTTPS only, no proxy, a connection of its own, no
    /// header that the request does not name, and a declared length past `body_limit` refused
    /// before the body is read.
    bool isolated = false;
    /// Takes the response's body piece by piece, on a worker, in place of `Response::body`.
    /// Returning false ends the exchange there, which is no failure.
    std::function<bool(std::string_view)> body_sink;
};

struct Response {
    int status = 0;
    std::string body;
    /// The address that the connection reached.
    std::string remote_address;

    bool is_success() const { return status >= 200 && status < 300; }
};

/// "404 Not Found", or "599 <unknown status code>".
std::string status_line_text(int status);

/// Keeps connections open for the next request. Copies share them; any number of tasks may send.
class Client {
public:
    Client();

    /// Fails only when no whole response arrives: every status is a response.
    Result<Response> send(const Request& request) const;

private:
    struct Pool;
    std::shared_ptr<Pool> pool_;
};

}  // namespace pelko::http
