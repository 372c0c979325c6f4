/*
 * Founds an account at the relay, and reads or extends its log of signed entries. create_account
 * sends its request unsigned, because a signed one needs a nonce from an account that exists
 * already; the other calls take a Member and sign. Both calls that append go through
 * append_log_entry, and the json_form functions tell read_reply how to read each reply.
 */
#include "remote/relay/accounts.h"

#include "base/json/form.h"
#include "remote/relay/join_codes.h"

namespace pelko::relay {
namespace {

struct Created {
    std::string account_id;
};

json::Form json_form(json::Tag<Created>) {
    return json::record("Created", json::required("accountId", &Created::account_id));
}

// An account id that is not a plain segment fails here, before anything is sent. The body becomes
// text once, so the bytes that are signed are the bytes that are sent.
RelayResult<Appended> append_log_entry(const Member& member, std::string_view resource,
                                       const json::Object& body) {
    const std::string path = TRY(account_path(member.account, {resource}));
    return read_reply<Appended>(
        send_signed_request(member, {.method = "POST", .path = path, .body = json::to_text(body)}));
}

}  // namespace

json::Form json_form(json::Tag<RelayDevice>) {
    return json::record("RelayDevice", json::required("deviceId", &RelayDevice::device_id),
                        json::required("connected", &RelayDevice::connected),
                        json::defaulted("lastSeenAt", &RelayDevice::last_seen_at));
}

json::Form json_form(json::Tag<RelayView>) {
    return json::record("RelayView", json::required("devices", &RelayView::devices));
}

json::Form json_form(json::Tag<DeviceList>) {
    return json::record("DeviceList", json::required("log", &DeviceList::log),
                        json::required("relay", &DeviceList::relay));
}

json::Form json_form(json::Tag<Appended>) {
    return json::record("Appended", json::required("seq", &Appended::seq),
                        json::required("head", &Appended::head));
}

RelayResult<std::string> create_account(const RelayApi& api, const crypto::SignedEntry& genesis) {
    const std::string body = json::to_text(json::Object{{"genesis", json::to_value(genesis)}});
    const auto reply = send_request(api, {.method = "POST", .path = "/v1/accounts", .body = body});
    return TRY(read_reply<Created>(reply)).account_id;
}

// A bad account id, a refusal, a lost connection and an unreadable reply all come back as a
// RelayError.
RelayResult<DeviceList> get_device_list(const Member& member) {
    const std::string path = TRY(account_path(member.account, {"devices"}));
    return read_reply<DeviceList>(send_signed_request(member, {.method = "GET", .path = path}));
}

RelayResult<Appended> post_approval(const Member& member, std::string_view code,
                                    const crypto::SignedEntry& entry) {
    // The code is normalised here, so callers need not do it first.
    return append_log_entry(
        member, "devices",
        {{"code", normalize_pairing_code(code)}, {"entry", json::to_value(entry)}});
}

RelayResult<Appended> post_revocation(const Member& member, const crypto::SignedEntry& entry) {
    return append_log_entry(member, "revocations", {{"entry", json::to_value(entry)}});
}

}  // namespace pelko::relay
