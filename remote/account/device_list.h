#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote/account/account.h"
#include "remote/crypto/membership.h"
#include "remote/wire/payload.h"

/// The account's devices: who they are, what they are called, and taking one off.
namespace pelko::account {

struct DeviceListRefresh {
    crypto::Membership membership;
    /// The members that are phones and, by the relay's word, online.
    IdSet connected_phones;
};

/// Fetches the device list and verifies it against the stored head, which only ever moves forward.
/// Forgets what was kept for revoked devices and shows the list in the status.
Result<DeviceListRefresh> refresh_device_list(Account& account, const relay::Member& member);
Result<RemoteStatus> refresh_devices_command(Account& account);

/// What follows an entry that this device has added to the log.
Result<RemoteStatus> take_up_changed_list(Account& account, const relay::Member& member);

/// `device` is a member's id, or at least six characters that only one member's id begins with.
/// Revoking this computer stops the worker and keeps the keys.
Result<RemoteStatus> revoke_device(Account& account, std::string_view device);

/// The trimmed name, or none for a blank one. It has to be one short line that can be seen.
Result<std::optional<std::string>> validate_device_alias(const std::optional<std::string>& alias);
Result<RemoteStatus> set_device_alias(Account& account, const std::string& account_id,
                                      const std::string& device_id,
                                      const std::optional<std::string>& alias);

/// Keeps and shows the name and version with which a device introduced itself.
void record_peer_hello(Account& account, const std::string& sender,
                       const wire::payload::Hello& hello);

}  // namespace pelko::account
