#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/http/client.h"
#include "base/json/codec.h"
#include "remote/crypto/identity.h"
#include "remote/relay/error.h"

/// How requests reach the relay's HTTPS interface and how its replies are read. Every call waits
/// for the relay, may run beside any other, and is tried once.
namespace pelko::relay {

struct RelayApi {
    /// Without a trailing "/".
    std::string base;
    http::Client client;
};

RelayApi relay_api_new(std::string_view base_url);

/// This device as a member of one account at one relay: all that a signed request needs.
struct Member {
    RelayApi api;
    crypto::DeviceKeys keys;
    std::string account;
};

/// "/v1/accounts/<account>" and the further segments. Ids come from the relay, so one that is not
/// a single plain segment is refused: it could lead a signed request to another resource.
RelayResult<std::string> account_path(std::string_view account,
                                      std::initializer_list<std::string_view> segments);

struct RelayRequest {
    std::string method;
    std::string path;
    std::vector<http::Header> headers;
    /// A text is JSON and a file is raw bytes.
    http::Body body;
    /// The SHA-256 of a file body in hexadecimal, which its writer knows already.
    std::string file_digest;
    Duration timeout = 20s;
};

/// Gives the body of a successful reply; any other status is a refusal.
RelayResult<std::string> send_request(const RelayApi& api, RelayRequest request);

/// A nonce that is good for one signed request.
RelayResult<std::string> request_challenge(const RelayApi& api, std::string_view account);

/// As `send_request`, signed over its method, its path, a fresh nonce and its body's digest.
RelayResult<std::string> send_signed_request(const Member& member, RelayRequest request);

template <class Record>
RelayResult<Record> read_reply(const RelayResult<std::string>& body) {
    if (!body) return std::unexpected(body.error());
    auto record = json::from_text<Record>(*body);
    if (record) return *std::move(record);
    return std::unexpected(RelayError::network("unreadable reply: " + record.error().message));
}

}  // namespace pelko::relay
