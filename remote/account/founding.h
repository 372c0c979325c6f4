#pragma once

#include <string>

#include "remote/account/account.h"

namespace pelko::account {

/// The id of this device's account, which it founds if it has none. A relay that fails is tried
/// again for as long as it takes, and the status says so meanwhile.
Result<std::string> ensure_account(Account& account, const relay::RelayApi& api,
                                   const crypto::DeviceKeys& keys);

/// Makes the state that of a device which has just entered an account.
void enter_account(device::State& state, const crypto::DeviceKeys& keys, std::string relay_url,
                   std::string account_id, crypto::Head head);

}  // namespace pelko::account
