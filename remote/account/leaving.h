#pragma once

#include "remote/account/account.h"

namespace pelko::account {

/// Switches remote access off, takes this computer off the account's list, and deletes its keys and
/// its remote state. A relay that cannot be told makes a warning, not a failure.
Result<wire::LeftAccount> leave_account(Account& account);

}  // namespace pelko::account
