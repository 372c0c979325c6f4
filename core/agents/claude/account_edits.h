#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/state/core.h"

/// Adding, renaming and removing the named Claude accounts. An edit that cannot be saved changes
/// nothing. Errors are for the user. These wait; call them without the core lock.
namespace pelko::claude {

/// At start-up.
void restore_claude_accounts(Core& core);

/// Makes an account, starts its sign-in and gives its id. The account stays when only the sign-in
/// fails to start.
Result<std::string> claude_accounts_add(Core& core);

Result<void> claude_accounts_rename(Core& core, std::string_view id, std::string_view name);

/// Forgets the account, signs it out and deletes its folder.
Result<void> claude_accounts_remove(Core& core, std::string_view id);

}  // namespace pelko::claude
