/*
 * Speaks WebSocket through Boost.Beast on the runtime's event loop, behind calls that wait for
 * their outcome. Connecting splits the URL, opens TCP, adds TLS for `wss` and then upgrades; a
 * failed step skips the rest. After that, sending and closing post their work to the loop and wait
 * on a channel, so the stream and the outbox need no lock. Incoming messages pass through another
 * channel, filled on demand. The public object shares ownership of the `Connection` with its
 * pending operations and cuts it when destroyed.
 */
#include "base/http/web_socket.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>

#include "base/channel.h"
#include "base/http/client.h"
#include "base/http/curl.h"
#include "base/http/tls_library.h"
#include "base/runtime_asio.h"
#include "base/text.h"

namespace pelko::http {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

constexpr size_t max_message_bytes = 64 << 20;

struct Address {
    bool secure = false;
    std::string host;  ///< An IPv6 address without its brackets.
    std::string port;
    std::string authority;  ///< The value of the Host header.
    std::string target;
};

// For a `wss` URL with host `h`, path `/a` and query `x=1`, the port becomes 443, but the
// authority stays `h`, as it names a port only where the URL does. The target is `/a?x=1`.
Result<Address> parse_address(const std::string& url) {
    const Curl& curl = *TRY(load_curl());
    const std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl.url(), curl.url_cleanup);
    if (auto code =
            curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
        return fail(curl.url_strerror(code));
    }
    const auto part = [&](CURLUPart which, std::string_view prefix = {}) {
        char* found = nullptr;
        curl.url_get(parsed.get(), which, &found, 0);
        const std::unique_ptr<char, void (*)(void*)> owned(found, curl.free);
        // An absent part gives no text at all, not its prefix standing alone.
        return found ? fmt::format("{}{}", prefix, found) : std::string();
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (scheme != "ws" && scheme != "wss") return fail("not a WebSocket address");
    const bool secure = scheme == "wss";
    return Address{
        .secure = secure,
        .host = std::string(text::trim(part(CURLUPART_HOST), U"[]")),
        .port = text::non_empty(part(CURLUPART_PORT)).value_or(secure ? "443" : "80"),
        .authority = part(CURLUPART_HOST) + part(CURLUPART_PORT, ":"),
        .target = part(CURLUPART_PATH) + part(CURLUPART_QUERY, "?"),
    };
}

/// Reads the trusted certificates from disk, once.
asio::ssl::context& tls_context() {
    // Kept on the heap and never freed, so that a connection still closing during exit does not
    // lose it.
    static auto* const context = [] {
        keep_tls_library_past_exit();
        auto* made = new asio::ssl::context(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(made->native_handle());
        made->set_verify_mode(asio::ssl::verify_peer);
        return made;
    }();
    return *context;
}

/// TCP with or without TLS as one stream type, so that the WebSocket layer is compiled only once.
struct Transport {
    using executor_type = tcp::socket::executor_type;
    using Completion = std::move_only_function<void(error_code, size_t)>;

    executor_type get_executor() { return socket.get_executor(); }

    void async_read_some(const auto& buffers, Completion done) {
        // Only the first buffer with bytes is passed on, which a partial read allows: of the sizes
        // 0, 4 and 100, the 4 bytes are filled first, and the caller comes back for the rest.
        const asio::mutable_buffer first = first_of<asio::mutable_buffer>(buffers);
        tls ? tls->async_read_some(first, std::move(done))
            : socket.async_read_some(first, std::move(done));
    }

    void async_write_some(const auto& buffers, Completion done) {
        const asio::const_buffer first = first_of<asio::const_buffer>(buffers);
        tls ? tls->async_write_some(first, std::move(done))
            : socket.async_write_some(first, std::move(done));
    }

    template <class Buffer>
    static Buffer first_of(const auto& buffers) {
        const auto end = asio::buffer_sequence_end(buffers);
        for (auto each = asio::buffer_sequence_begin(buffers); each != end; ++each) {
            if (const Buffer buffer = *each; buffer.size() > 0) return buffer;
        }
        return {};
    }

    /// Makes the handshake accept only a certificate for this host.
    void secure_for(const std::string& host) {
        SSL* session = tls.emplace(socket, tls_context()).native_handle();
        // Succeeds where the host is an IP address, which is then matched with the certificate's
        // address entries. It returns early because the server name extension carries only host
        // names.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str())) return;
        SSL_set1_host(session, host.c_str());
        SSL_set_tlsext_host_name(session, host.c_str());
    }

    tcp::socket socket{runtime_loop()};
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
};

// Beast finds these two by their arguments.
void beast_close_socket(Transport& transport) {
    error_code ignored;
    transport.socket.close(ignored);
}

template <class Handler>
void async_teardown(boost::beast::role_type, Transport& transport, Handler&& handler) {
    beast_close_socket(transport);
    // Posted, because an asynchronous operation must not call its handler from within the call
    // that starts it.
    asio::post(transport.get_executor(), [done = std::forward<Handler>(handler)]() mutable {
        std::move(done)(error_code{});
    });
}

Error transport_error(error_code code) {
    // These codes mean that the connection ended, by the peer or by `cut`, and share one text.
    const bool ended = code == asio::error::eof || code == asio::ssl::error::stream_truncated ||
                       code == websocket::error::closed || code == asio::error::operation_aborted;
    return {ended ? "closed" : code.message()};
}

}  // namespace

/// The public calls may come from any thread; all that touches the stream is posted to the loop.
class WebSocket::Connection : public std::enable_shared_from_this<Connection> {
public:
    Result<void, ConnectError> open(Address address) {
        address_ = std::move(address);
        // Runs on a worker, since the first use reads certificates from disk. Nothing has been
        // posted to the loop yet, so the stream is not shared at this point.
        if (address_.secure) run_blocking([&] { transport().secure_for(address_.host); });

        error_code code = perform([this](Done done) { connect_socket(std::move(done)); });
        if (!code && address_.secure) {
            code = perform([this](Done done) {
                transport().tls->async_handshake(asio::ssl::stream_base::client, std::move(done));
            });
        }
        if (!code) code = perform([this](Done done) { upgrade(std::move(done)); });

        // The server answered but refused to upgrade, so its status is passed on: 404 gives the
        // text `HTTP 404 Not Found` and the status 404.
        if (code == websocket::error::upgrade_declined) {
            const int status = int(upgrade_response_.result_int());
            return std::unexpected(ConnectError{"HTTP " + status_line_text(status), status});
        }
        if (code) return std::unexpected(ConnectError{code.message()});
        return {};
    }

    Result<Message> receive() {
        // Beast allows one read at a time. The flag stays set until a message is taken, so if a
        // receive is abandoned while waiting, the next one picks up the same read instead of
        // starting a second.
        if (!message_wanted_.exchange(true)) {
            asio::post(runtime_loop(), [self = shared_from_this()] { self->read_message(); });
        }
        auto message = received_.receive();
        if (!message) return fail("closed");
        message_wanted_ = false;
        return *std::move(message);
    }

    Result<void> send(std::string text) {
        const error_code code = perform([this, text = std::move(text)](Done done) mutable {
            outbox_.push_back({std::move(text), std::move(done)});
            // A longer queue means that a write is already running, and `write_next` reaches this
            // text in its turn. Beast allows one write at a time.
            if (outbox_.size() == 1) write_next();
        });
        if (code) return std::unexpected(transport_error(code));
        return {};
    }

    void close(websocket::close_reason reason) {
        perform([this, reason](Done done) { stream_.async_close(reason, std::move(done)); });
    }

    void cut() {
        // Posted without waiting for the outcome. Closing the socket ends the operations pending
        // on it; the flag covers a name lookup, during which there is no open socket to close.
        asio::post(runtime_loop(), [self = shared_from_this()] {
            self->is_cut_ = true;
            beast_close_socket(self->transport());
        });
    }

private:
    using Done = std::move_only_function<void(error_code)>;

    struct Outgoing {
        std::string text;
        Done done;
    };

    Transport& transport() { return stream_.next_layer(); }

    /// Starts an operation on the loop and waits for it. The connection outlives the operation.
    error_code perform(std::move_only_function<void(Done)> start) {
        const Channel<error_code> outcome;
        // Holding `self` here is what lets the operations capture a bare `this`: the connection
        // lives as long as their `Done`.
        Done done = [outcome, self = shared_from_this()](error_code code) { outcome.send(code); };
        asio::post(runtime_loop(), [start = std::move(start), done = std::move(done)]() mutable {
            start(std::move(done));
        });
        return *outcome.receive();
    }

    void connect_socket(Done done) {
        auto on_connected = [this, done = std::move(done)](error_code code, tcp::endpoint) mutable {
            error_code ignored;
            transport().socket.set_option(tcp::no_delay(true), ignored);
            // Keeps the connection from being inherited by programs that this process starts.
            fcntl(transport().socket.native_handle(), F_SETFD, FD_CLOEXEC);
            done(code);
        };
        resolver_.async_resolve(
            address_.host, address_.port,
            [this, next = std::move(on_connected)](error_code code, auto endpoints) mutable {
                if (code || is_cut_) return next(code, {});
                asio::async_connect(transport().socket, endpoints, std::move(next));
            });
    }

    void upgrade(Done done) {
        stream_.read_message_max(max_message_bytes);
        stream_.auto_fragment(false);
        // Reported here, because answering the frame may fail and would then hide its code.
        stream_.control_callback([this](websocket::frame_type type, std::string_view reason) {
            // Pings and pongs also arrive here. For a close frame, the receiver gets its code and
            // reason first, and the closed channel then fails later calls.
            if (type != websocket::frame_type::close) return;
            received_.send(Close{stream_.reason().code, std::string(reason)});
            received_.close();
        });
        stream_.async_handshake(upgrade_response_, address_.authority, address_.target,
                                std::move(done));
    }

    void read_message() {
        // `receive` may still post a read after the end, which must not reach the stream.
        if (received_.is_closed()) return;
        // Beast appends to the buffer, so without this the last message would precede the next.
        buffer_.clear();
        stream_.async_read(buffer_, [this, self = shared_from_this()](error_code code, size_t) {
            if (code) {
                received_.send(std::unexpected(transport_error(code)));
                received_.close();
            } else if (stream_.got_text()) {
                const auto bytes = buffer_.cdata();
                received_.send(std::string(static_cast<const char*>(bytes.data()), bytes.size()));
            } else {
                // A binary message is dropped. The receiver's request is still open, so the next
                // message is read for it.
                read_message();
            }
        });
    }

    void write_next() {
        stream_.async_write(asio::buffer(outbox_.front().text), [this](error_code code, size_t) {
            // Taken out before the entry is popped, as `Done` keeps the connection alive for the
            // rest of this handler. After a failure the queue still goes on, so that each waiting
            // send gets its own outcome.
            Done done = std::move(outbox_.front().done);
            outbox_.pop_front();
            if (!outbox_.empty()) write_next();
            done(code);
        });
    }

    Address address_;
    tcp::resolver resolver_{runtime_loop()};
    websocket::stream<Transport, /*deflateSupported=*/false> stream_;
    websocket::response_type upgrade_response_;
    boost::beast::flat_buffer buffer_;
    // A deque, because the running write points into the front text, and adding at the end must
    // not move it.
    std::deque<Outgoing> outbox_;
    bool is_cut_ = false;
    /// Messages are read on demand, so that a slow receiver holds the peer back.
    std::atomic<bool> message_wanted_ = false;
    Channel<Result<Message>> received_;
};

Result<WebSocket, WebSocket::ConnectError> WebSocket::connect(const std::string& url) {
    auto address = parse_address(url);
    if (!address) return std::unexpected(ConnectError{address.error().message});
    // Wrapped before it opens, so that a failure or an abandoned wait destroys the wrapper and
    // thereby cuts the connection.
    WebSocket socket(std::make_shared<Connection>());
    TRY(socket.connection_->open(*std::move(address)));
    return socket;
}

WebSocket::WebSocket(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

WebSocket::~WebSocket() {
    if (connection_) connection_->cut();
}

Result<WebSocket::Message> WebSocket::receive() {
    return connection_->receive();
}

Result<void> WebSocket::send(std::string text) {
    return connection_->send(std::move(text));
}

void WebSocket::close(uint16_t code, std::string reason) {
    // The reason must fit a close frame, whose 125 bytes leave 123 after the code.
    connection_->close({websocket::close_code(code), reason});
}

}  // namespace pelko::http
