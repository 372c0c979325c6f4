#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/agents/claude/accounts.h"

/// Asking Claude Code whether an account is signed in, and signing one in. Errors are for the user.
/// These wait; call them without the core lock.
namespace pelko::claude {

inline constexpr auto account_gone_text = "That account is gone.";

Result<Path> require_claude_binary(Core& core);

/// What `claude auth status` printed.
SignInState parse_auth_status(std::string_view output);

enum class Recheck { IfStale, Always };

/// Checks the accounts side by side. One that has come back is used again at once.
void refresh_account_sign_ins(Core& core, const Path& program, Recheck recheck);

/// The accounts after such a check, in which the terminal's own account is asked every time.
ClaudeAuth claude_auth_snapshot(Core& core, Recheck recheck);

/// Starts `claude auth login` for the account, in place of any other's, and returns at once.
Result<void> start_claude_sign_in(Core& core, std::string_view account_id);

/// Ends the sign-in, or only that of the given account, and forgets how it went.
void cancel_claude_sign_in(Core& core, std::optional<std::string_view> account_id = std::nullopt);

/// Signs the terminal's account in from a terminal window. The next check learns of the outcome.
Result<void> sign_in_from_terminal(Core& core);

}  // namespace pelko::claude
