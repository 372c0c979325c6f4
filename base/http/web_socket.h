#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/result.h"

namespace pelko::http {

/// A client's WebSocket that carries text. One task may receive while others send, and a wait that
/// is cut short loses nothing. Dropping it cuts the connection without a close frame.
class WebSocket {
public:
    struct ConnectError {
        std::string message;
        int status = 0;  ///< Of the HTTP response that came in place of the upgrade, if one did.
    };

    /// The peer's close frame. The code is 0 when the frame has none.
    struct Close {
        uint16_t code = 0;
        std::string reason;
    };
    using Message = std::variant<std::string, Close>;

    /// Opens a "ws://" or "wss://" address. It sets no time limit of its own.
    static Result<WebSocket, ConnectError> connect(const std::string& url);

    WebSocket(WebSocket&&) noexcept = default;
    ~WebSocket();

    /// The next text or the close frame; binary messages are skipped and pings answered. A stream
    /// that has ended fails with "closed".
    Result<Message> receive();
    /// Returns once the text has been handed to the system.
    Result<void> send(std::string text);
    /// Sends a close frame and waits until the peer has answered it or the connection has failed.
    void close(uint16_t code, std::string reason);

private:
    class Connection;
    explicit WebSocket(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> connection_;
};

}  // namespace pelko::http
