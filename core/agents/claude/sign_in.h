#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/agents/claude/accounts.h"

/// Asking Claude Code whether an account is signed in, and signing one in. Errors are for the user.
/// These wait; call them without the core lock.
namespace pelko::claude {

inline constexpr auto account_gone_text = "That account is gone.";

Result<Path> require_claude_binary(Core& core);

/// The address to open in a browser, where a line that `claude auth login` printed is one.
std::optional<std::string> sign_in_address(std::string_view line);

/// What `claude auth status` printed.
SignInState parse_auth_status(std::string_view output);

/// Which accounts a check asks: those not asked in the last minute; those and the terminal's own
/// account, in which the user may have just signed in or out; or all.
enum class Recheck { IfStale, TerminalAndStale, Always };

/// Whether Claude Code, asked now, finds the account signed out. It is asked only where Pelko takes
/// the account to be: Pelko's own guess sees only some of the ways to sign in, and the user may
/// have signed in since.
bool is_signed_out_now(Core& core, const Path& program, const AccountEntry& account);

/// What the user does once signed in again: start the agent again after a turn that could not
/// sign in, or send again what Pelko kept back from an agent that it found signed out.
enum class AfterSignIn { StartAgain, SendAgain };

/// What a chat tells the user whose Claude Code cannot sign in with the account: that it is not
/// signed in, how to sign in again, and what to do then.
struct SignInRequest {
    std::string title;
    std::string body;
};
SignInRequest sign_in_request(Core& core, std::string_view account_id,
                              AfterSignIn after = AfterSignIn::StartAgain);

/// Checks the accounts side by side. One that has come back is used again at once.
void refresh_account_sign_ins(Core& core, const Path& program, Recheck recheck);

/// The accounts after such a check.
ClaudeAuth claude_auth_snapshot(Core& core, Recheck recheck);

/// Starts `claude auth login` for the account, in place of any other's, and returns at once.
Result<void> start_claude_sign_in(Core& core, std::string_view account_id);

/// Ends the sign-in, or only that of the given account, and forgets how it went.
void cancel_claude_sign_in(Core& core, std::optional<std::string_view> account_id = std::nullopt);

/// Signs the terminal's account in from a terminal window. The next check learns of the outcome.
Result<void> sign_in_from_terminal(Core& core);

}  // namespace pelko::claude
