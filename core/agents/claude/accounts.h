#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/agent_setup.h"
#include "core/state/core.h"

/// The accounts that Claude Code can run under, and which of them can answer just now. Each is a
/// configuration folder of its own. Unless it says that it waits, a function may be called under
/// the core lock.
namespace pelko::claude {

/// The account that `claude` uses in the user's own terminal. It always exists, and comes first.
inline constexpr std::string_view terminal_account_id = "terminal";

inline constexpr std::string_view install_page_url = "https://code.claude.com/docs/en/setup";

enum class SignInState { No, Yes, Unknown };

struct AccountEntry {
    std::string id;
    std::string name;
    std::optional<Path> folder;  ///< None for the terminal's.
};

std::vector<AccountEntry> list_claude_accounts(Core& core);
/// The folder that Claude Code runs with under the account, which keeps its sign-in and its chats;
/// none for the terminal's, which uses the Claude home.
std::optional<Path> claude_account_folder(const CoreConfig& config, std::string_view id);
/// Nothing for the terminal's.
std::optional<std::string> claude_account_name(Core& core, std::string_view id);
/// Those that are not known to be signed out or out of usage, the preferred one first. Waits.
std::vector<AccountEntry> usable_claude_accounts(Core& core);

/// Numbers a run of Claude Code, so that a late report of it cannot undo what a newer run found.
std::uint64_t claude_auth_next_seq(Core& core);

/// What the last check found.
SignInState checked_sign_in(Core& core, std::string_view id);
/// The same, with a guess for the terminal's account while no check has told. Waits.
SignInState claude_account_signed_in(Core& core, std::string_view id);
/// That guess, from the environment and Claude Code's own account file. Reads files.
SignInState terminal_signed_in_from_config(const CoreConfig& config);

struct SignInChange {
    SignInState before = SignInState::Unknown;
    SignInState after = SignInState::Unknown;
};

/// Takes note of what that run found. Nothing when a newer run has told, or the account is gone.
std::optional<SignInChange> record_sign_in_state(Core& core, std::string_view id, SignInState found,
                                                 std::uint64_t run);
bool mark_claude_account_signed_out(Core& core, std::string_view id, std::uint64_t run);

/// An account that is out of usage is passed over until the cool-down has passed.
void mark_claude_account_out_of_usage(Core& core, std::string_view id);
void clear_out_of_usage_mark(Core& core, std::string_view id);
bool claude_account_out_of_usage(Core& core, std::string_view id);
/// Drops the marks whose time is over, and gives the ids of their accounts.
std::vector<std::string> expire_claude_usage_marks(Core& core);

struct AccountsLabel {
    std::string text;
    bool is_plural = false;
    bool operator==(const AccountsLabel&) const = default;
};

/// "Work and Home", or "Claude" where naming an account would tell nothing.
AccountsLabel out_of_usage_accounts_label(Core& core);

ClaudeAuth claude_accounts_view(Core& core, bool program_is_found);

}  // namespace pelko::claude
