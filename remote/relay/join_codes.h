#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "remote/relay/api.h"
#include "remote/wire/joining.h"

/// A new device and a member find each other by a short code that the relay issues. Every function
/// takes a code as the user typed it.
namespace pelko::relay {

/// Only digits and capitals, with the letters I, L and O read as the digits that they look like.
std::string normalize_pairing_code(std::string_view code);
/// "ABCD-EFGH"
std::string display_join_code(std::string_view code);
/// The link that a phone scans.
std::string format_pairing_code(std::string_view account, std::string_view code,
                                std::string_view relay_url);
/// What the user is told when a request about a code has failed.
std::string join_code_error_text(const RelayError& error);
/// Whether the relay refused because the code is used, unknown or too old.
bool is_spent_code(const RelayError& error);

struct JoinCode {
    std::string code;
    uint64_t expires_at = 0;
};

/// A device that waits for approval, as the relay describes it: its id may not match its keys.
struct PendingJoin {
    crypto::PublicDevice device;
    uint64_t expires_at = 0;
};

json::Form json_form(json::Tag<JoinCode>);
json::Form json_form(json::Tag<PendingJoin>);

using JoinCodeLookup = std::variant<wire::CodeWaiting, PendingJoin>;

/// A member's invitation, for a phone to claim.
RelayResult<JoinCode> create_invitation_code(const Member& member);
RelayResult<JoinCodeLookup> get_pending_join(const Member& member, std::string_view code);
/// As `get_pending_join`, where a code that nobody has claimed is a refusal.
RelayResult<PendingJoin> lookup_join_code(const Member& member, std::string_view code);

/// The two requests of a device that is in no account yet: a code for a member to approve, and
/// whether one has.
RelayResult<JoinCode> create_join_code(const RelayApi& api, const crypto::DeviceKeys& keys);
RelayResult<wire::JoinStatus> get_join_status(const RelayApi& api, const crypto::DeviceKeys& keys,
                                              std::string_view code);

}  // namespace pelko::relay
