#pragma once

#include <optional>
#include <string_view>

#include "remote/account/account.h"

/// This computer joins an account that exists: it shows a code, a member approves it, and the user
/// confirms after comparing the account's words. Remote access has to be off meanwhile.
namespace pelko::account {

/// Gives up a former account that nobody else is on, or that belongs to another relay, and asks the
/// relay for a code for new keys. It replaces a join that is under way.
Result<wire::JoinStart> join_start(Account& account);

/// Asks the relay until the code has expired, or was approved for this computer's very keys.
Result<wire::JoinPoll> join_poll(Account& account, std::string_view code);

/// Enters the approved account, and greets its members if the relay can be reached.
Result<wire::JoinPoll> join_confirm(Account& account, std::string_view code);

/// Forgets a join that is not complete.
void join_cancel(Account& account);

/// The word by which the interface knows a refusal that the user can do something about.
std::optional<std::string_view> join_error_code(const Error& error);

}  // namespace pelko::account
