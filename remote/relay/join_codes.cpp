/*
 * Carries out the join-code requests for both sides and prepares codes for reading and linking. A
 * member's requests go to paths under the account through `send_signed_request`; a device without
 * an account uses `/v1/join-codes` and signs a text of its own with its keys. Codes that callers
 * pass in are normalized before they enter a path, a link or a signature. Failures travel as
 * `RelayError`, whose `reason` selects the user's text and tells whether a code is spent.
 */
#include "remote/relay/join_codes.h"

#include "base/clock.h"
#include "base/json/form.h"
#include "base/text.h"
#include "base/url.h"

namespace pelko::relay {
namespace {

using crypto::SignContext;

constexpr size_t code_group_length = 4;

// Builds a refusal on this side in the same shape as the relay's, so callers can compare `reason`
// without knowing where it arose.
std::unexpected<RelayError> refused(int status, std::string reason, std::string message) {
    return std::unexpected(
        RelayError{RelayError::Kind::Refused, status, std::move(reason), std::move(message)});
}

}  // namespace

json::Form json_form(json::Tag<JoinCode>) {
    return json::record("JoinCode", json::required("code", &JoinCode::code),
                        json::required("expiresAt", &JoinCode::expires_at));
}

// The device's members lie beside `expiresAt` in one object, not in a nested one.
json::Form json_form(json::Tag<PendingJoin>) {
    return json::record("PendingJoin", json::flattened(&PendingJoin::device),
                        json::required("expiresAt", &PendingJoin::expires_at));
}

// "ab-il o9" becomes "AB1109": the dash and the space are dropped, i and l turn into 1, and o into
// 0. Capitals come first, so one comparison covers both cases. Normalizing twice changes nothing,
// and a text without letters or digits gives an empty code.
std::string normalize_pairing_code(std::string_view code) {
    std::string normalized;
    for (const char typed : code) {
        if (!text::is_ascii_alphanumeric(typed)) continue;
        const char upper = text::is_ascii_lower(typed) ? char(typed - 'a' + 'A') : typed;
        normalized += upper == 'I' || upper == 'L' ? '1' : upper == 'O' ? '0' : upper;
    }
    return normalized;
}

std::string display_join_code(std::string_view code) {
    std::string shown = normalize_pairing_code(code);
    // Only a code of eight characters gets the dash; another length is shown unbroken. Normalizing
    // removes the dash again, so the shown form can be typed back.
    if (shown.size() == 2 * code_group_length) shown.insert(code_group_length, "-");
    return shown;
}

std::string format_pairing_code(std::string_view account, std::string_view code,
                                std::string_view relay_url) {
    // Slashes at the end go before the encoding, which would otherwise hide them as %2F. Encoding
    // keeps an "&" in the URL from ending the `r` parameter.
    return fmt::format("pelko://join?a={}&c={}&r={}", account, normalize_pairing_code(code),
                       percent_encode(text::trim_end(relay_url, U"/")));
}

// An error without a reason, such as a network failure, equals none of these and gives false.
// "code_waiting" is left out because that code can still be claimed.
bool is_spent_code(const RelayError& error) {
    return error.reason == "code_used" || error.reason == "code_not_found" ||
           error.reason == "code_expired";
}

std::string join_code_error_text(const RelayError& error) {
    if (error.reason == "code_expired")
        return "That code has expired. Get a new one and try again.";
    if (error.reason == "code_waiting") return "No device has used that code yet.";
    if (error.reason == "code_used") return "That code was already used.";
    if (error.reason == "code_not_found") {
        return "No device is waiting with that code. Check the code and try again.";
    }
    return error.text();
}

RelayResult<JoinCode> create_invitation_code(const Member& member) {
    const std::string path = TRY(account_path(member.account, {"join-codes"}));
    return read_reply<JoinCode>(send_signed_request(member, {.method = "POST", .path = path}));
}

RelayResult<JoinCodeLookup> get_pending_join(const Member& member, std::string_view code) {
    const std::string codes = TRY(account_path(member.account, {"join-codes"}));
    const std::string path = codes + "/" + normalize_pairing_code(code);
    // Read as a plain JSON value first, since the reply has two shapes: a waiting notice or a
    // device's description.
    const auto reply =
        TRY(read_reply<json::Value>(send_signed_request(member, {.method = "GET", .path = path})));
    if (reply["status"].as_string() == "waiting") {
        // An `expiresAt` that is missing or no unsigned number becomes 0 here, not a failure.
        return wire::CodeWaiting{reply["expiresAt"].as_uint().value_or(0)};
    }
    auto pending = json::from_value<PendingJoin>(reply, json::Source::Buffered);
    if (pending) return *std::move(pending);
    // The 502 is set here for a reply that fits neither shape; it is not the relay's own status.
    return refused(502, "invalid_response",
                   "unexpected join-code response: " + pending.error().message);
}

RelayResult<PendingJoin> lookup_join_code(const Member& member, std::string_view code) {
    const JoinCodeLookup found = TRY(get_pending_join(member, code));
    if (const auto* pending = std::get_if<PendingJoin>(&found)) return *pending;
    return refused(409, "code_waiting", "Waiting for the new device to scan or enter the code.");
}

RelayResult<JoinCode> create_join_code(const RelayApi& api, const crypto::DeviceKeys& keys) {
    const crypto::PublicDevice device = public_device_of_keys(keys);
    const int64_t at = now_ms();
    // The signature covers these six lines in this order, and `at` is read once so that the signed
    // time equals the one in the body. The leading "create" sets this text apart from the "status"
    // one, which is signed under the same context.
    const std::string signed_text =
        fmt::format("create\n{}\n{}\n{}\n{}\n{}", device.id, device.sign_pub, device.box_pub,
                    json::name_of(device.kind), at);
    const json::Object body{{"device", json::to_value(device)},
                            {"at", at},
                            {"sig", sign_with_context(keys, SignContext::Join, signed_text)}};
    return read_reply<JoinCode>(send_request(
        api, {.method = "POST", .path = "/v1/join-codes", .body = json::to_text(body)}));
}

RelayResult<wire::JoinStatus> get_join_status(const RelayApi& api, const crypto::DeviceKeys& keys,
                                              std::string_view code) {
    // The same normalized code goes into the signature and the path, and the same `at` into the
    // signature and the header. For "abcd-efgh" the signed text is "status", "ABCDEFGH" and the
    // time, each on its own line.
    const std::string normalized = normalize_pairing_code(code);
    const std::string at = std::to_string(now_ms());
    const std::string sig =
        sign_with_context(keys, SignContext::Join, fmt::format("status\n{}\n{}", normalized, at));
    return read_reply<wire::JoinStatus>(
        send_request(api, {.method = "GET",
                           .path = "/v1/join-codes/" + normalized,
                           .headers = {{"X-Pelko-Timestamp", at}, {"X-Pelko-Signature", sig}}}));
}

}  // namespace pelko::relay
