#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "remote/crypto/envelope.h"

/// What travels on the relay's socket: one JSON object a message, its kind in the member "t".
/// Times are the relay's, in Unix milliseconds.
namespace pelko::relay {

struct SendRejection {
    uint64_t index = 0;
    std::string reason;
    bool operator==(const SendRejection&) const = default;
};

/// From the relay.
namespace server {

struct Challenge {
    std::string nonce;
};

/// The sign-in was accepted. `head` is the `seq` of the membership log's last entry.
struct Ready {
    uint64_t head = 0;
};

/// An envelope for this device. The relay delivers it again until it is acknowledged.
struct Msg {
    std::string env;
    std::string sig;
    std::optional<uint64_t> queued_at;
    std::optional<uint64_t> server_now;
};

struct Preview {
    std::string from;
    std::string session;
    uint32_t seq = 0;
    std::string box;
};

/// The receipt for the batch with the same `ref`.
struct Sent {
    std::string ref;
    std::vector<std::string> ids;
    std::vector<SendRejection> rejected;
};

/// The membership log has grown.
struct Members {
    uint64_t head = 0;
};

struct Presence {
    std::string device_id;
    bool connected = false;
    uint64_t at = 0;
};

struct JoinClaimed {
    std::string code;
};

struct Error {
    std::string reason;
};

struct Pong {};

}  // namespace server

/// To the relay.
namespace client {

struct Auth {
    std::string device;
    std::string sig;
    bool receive = false;
};

struct Send {
    std::string ref;
    std::vector<crypto::SignedEnvelope> messages;
};

struct Ack {
    std::vector<std::string> ids;
};

struct Ping {};

struct Preview {
    std::string to;
    std::string session;
    uint32_t seq = 0;
    std::string box;
};

}  // namespace client

struct ServerFrame : std::variant<server::Challenge, server::Ready, server::Msg, server::Preview,
                                  server::Sent, server::Members, server::Presence,
                                  server::JoinClaimed, server::Error, server::Pong> {
    using variant::variant;
};

struct ClientFrame
    : std::variant<client::Auth, client::Send, client::Ack, client::Ping, client::Preview> {
    using variant::variant;
};

json::Form json_form(json::Tag<SendRejection>);
json::Form json_form(json::Tag<ServerFrame>);
json::Form json_form(json::Tag<ClientFrame>);

/// Nothing for a text that is no valid frame, which is then skipped.
std::optional<ServerFrame> parse_server_frame(std::string_view text);

/// "Ready { head: 7 }", for error texts.
std::string describe_frame(const ServerFrame& frame);

}  // namespace pelko::relay
