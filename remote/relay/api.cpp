/*
 * Sends requests to the relay, with or without a device's signature, and turns each outcome into a
 * body or a RelayError. A signed request takes two exchanges: request_challenge fetches a nonce,
 * then send_signed_request signs the method, path, nonce and body digest, and both go out through
 * send_request. No nonce is kept between calls, so a caller that tries again gets a new one.
 */
#include "remote/relay/api.h"

#include "base/hash.h"
#include "base/json/form.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"

namespace pelko::relay {
namespace {

constexpr int too_many_requests = 429;

struct Challenge {
    std::string nonce;
};

struct ErrorBody {
    std::optional<std::string> message;
    std::optional<std::string> reason;
};

json::Form json_form(json::Tag<Challenge>) {
    return json::record("Challenge", json::required("nonce", &Challenge::nonce));
}

json::Form json_form(json::Tag<ErrorBody>) {
    return json::record("ErrorBody", json::if_set("message", &ErrorBody::message),
                        json::if_set("reason", &ErrorBody::reason));
}

// A body that is not the expected JSON counts as an empty ErrorBody: the reason stays unset, and
// the message becomes the text for the status.
RelayError refusal_in(const http::Response& response) {
    const ErrorBody body = json::from_text<ErrorBody>(response.body).value_or(ErrorBody{});
    return {.kind = RelayError::Kind::Refused,
            .status = response.status,
            .reason = body.reason,
            .message = body.message.value_or(http::status_line_text(response.status))};
}

// Encoding must leave the text as it is, which rules out a slash. The dots are named apart because
// encoding does not change them, yet they have a meaning in a path.
bool is_plain_segment(std::string_view text) {
    return !is_one_of(text, {"", ".", ".."}) && percent_encode(text) == text;
}

// A file is not read for its digest, so the request has to bring the digest of exactly the bytes
// it sends. A request without a body is signed with the digest of empty text.
std::string body_digest(const RelayRequest& request) {
    if (std::holds_alternative<http::FileBody>(request.body)) return request.file_digest;
    const auto* text = std::get_if<std::string>(&request.body);
    return sha256_hex(text ? std::string_view(*text) : "");
}

}  // namespace

RelayApi relay_api_new(std::string_view base_url) {
    return {.base = std::string(text::trim_end(base_url, U"/")), .client = http::Client()};
}

RelayResult<std::string> account_path(std::string_view account,
                                      std::initializer_list<std::string_view> segments) {
    if (!is_plain_segment(account) || !std::ranges::all_of(segments, is_plain_segment)) {
        return std::unexpected(RelayError::network("an id is not one plain path segment"));
    }
    return fmt::format("/v1/accounts/{}/{}", account, text::join(segments, "/"));
}

RelayResult<std::string> send_request(const RelayApi& api, RelayRequest request) {
    // The content type is added after any signing, so the signature does not cover it.
    if (!std::holds_alternative<std::monostate>(request.body)) {
        const bool is_json = std::holds_alternative<std::string>(request.body);
        request.headers.push_back(
            {"content-type", is_json ? "application/json" : "application/octet-stream"});
    }
    auto response = api.client.send({.method = std::move(request.method),
                                     .url = api.base + request.path,
                                     .headers = std::move(request.headers),
                                     .body = std::move(request.body),
                                     .timeout = request.timeout,
                                     // What the relay may have taken already is not sent again:
                                     // a nonce serves one request, and a code is made once.
                                     .once = true});
    if (!response) {
        const Error& error = response.error();
        return std::unexpected(
            RelayError{.message = error.message, .timed_out = error.code == ETIMEDOUT});
    }
    if (!response->is_success()) return std::unexpected(refusal_in(*response));
    return std::move(response->body);
}

RelayResult<std::string> request_challenge(const RelayApi& api, std::string_view account) {
    const std::string path = TRY(account_path(account, {"challenges"}));
    auto challenge = read_reply<Challenge>(send_request(api, {.method = "POST", .path = path}));
    if (challenge) return challenge->nonce;

    // Callers must not take the challenge's trouble for that of the request which it precedes.
    RelayError& error = challenge.error();
    error.timed_out = false;
    // The status stays 429 and only the reason changes. In blob_error_text "rate_limited" would
    // blame too many opened files, while "challenge_rate_limited" falls through to the sentence
    // about a busy relay.
    if (error.status == too_many_requests && error.reason == "rate_limited") {
        error.reason = "challenge_rate_limited";
    }
    return std::unexpected(error);
}

RelayResult<std::string> send_signed_request(const Member& member, RelayRequest request) {
    const std::string nonce = TRY(request_challenge(member.api, member.account));
    // The path is signed without the base, and the digest is taken before the request is moved
    // from.
    const std::string signed_text =
        fmt::format("{}\n{}\n{}\n{}", request.method, request.path, nonce, body_digest(request));
    // This replaces whatever headers the caller had set on the request.
    request.headers = {
        {"X-Pelko-Device", device_id_of(member.keys)},
        {"X-Pelko-Nonce", nonce},
        {"X-Pelko-Signature",
         sign_with_context(member.keys, crypto::SignContext::Request, signed_text)},
    };
    return send_request(member.api, std::move(request));
}

}  // namespace pelko::relay
