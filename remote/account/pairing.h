#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote/account/account.h"

/// Letting a new device into this computer's account. Codes are taken as the user typed them, and
/// only the relay remembers them.
namespace pelko::account {

/// An invitation for a phone to scan.
Result<wire::PairingInvite> start_pairing(Account& account);
Result<wire::PairingPoll> poll_pairing(Account& account, std::string_view code);

/// The device that waits behind a code of its own.
Result<wire::JoinLookup> lookup_join(Account& account, std::string_view code);

/// What the user has seen and agreed to.
struct Approval {
    std::string code;
    wire::DeviceKind kind = wire::DeviceKind::Phone;
    /// The six words on the new device's screen, which the user compared. Always checked.
    std::string fingerprint;
    /// The account that the approving screen was opened for; unset skips that check.
    std::optional<std::string> account_id;
};

/// Adds the waiting device to the account's log, if the relay's word on it matches the approval.
/// An approval without words is refused before the relay is asked anything.
Result<RemoteStatus> approve_pairing(Account& account, const Approval& approval);

}  // namespace pelko::account
