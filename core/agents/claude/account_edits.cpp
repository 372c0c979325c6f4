#include "core/agents/claude/account_edits.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/claude/runtime.h"
#include "core/agents/claude/sign_in.h"
#include "core/state/search_path.h"

namespace pelko::claude {
namespace {

constexpr size_t new_id_digits = 12;
constexpr size_t longest_name_chars = 40;
constexpr auto sign_out_time = 5s;

using Accounts = std::vector<Account>;

void adopt_accounts(ClaudeAuthState& auth, Accounts accounts) {
    std::lock_guard lock(auth.mutex);
    std::erase_if(auth.states, [&](const auto& entry) {
        return entry.first != terminal_account_id && !contains(accounts, entry.first, &Account::id);
    });
    for (const Account& account : accounts) auth.states.try_emplace(account.id);
    auth.accounts = std::move(accounts);
}

/// The edited list takes effect once it is on disk.
Result<void> edit_accounts(Core& core, const std::function<Result<void>(Accounts&)>& edit) {
    auto& auth = core.claude->auth;
    const auto permit = auth.edit_gate.acquire();
    auto accounts = auth.accounts;  // Only a holder of the gate changes it.
    TRY(edit(accounts));
    if (accounts == auth.accounts) return {};

    const auto saved = run_blocking([&] { return save_claude_accounts(core.config, accounts); });
    if (!saved) return fail("Could not save the Claude accounts: {}", saved.error());
    adopt_accounts(auth, std::move(accounts));
    signal_machine_info_changed(core);
    return {};
}

/// The terminal's account counts as the first.
std::string unused_name(const Accounts& accounts) {
    for (int number = 2;; ++number) {
        auto name = fmt::format("Account {}", number);
        if (!contains(accounts, name, &Account::name)) return name;
    }
}

void sign_out(Core& core, std::string_view id, const Path& folder) {
    const auto program = find_claude_binary(core, agent_search_path(core));
    if (!program || !run_blocking([&] { return files::is_folder(folder); })) return;
    auto command = claude_helper_command(core, *program, folder);
    command.arguments = {"auth", "logout"};
    if (!run_program(std::move(command), {.input = "", .timeout = sign_out_time})) {
        log_line("pelko: claude account {}: sign-out did not finish", id);
    }
}

}  // namespace

void restore_claude_accounts(Core& core) {
    adopt_accounts(core.claude->auth,
                   run_blocking([&] { return load_claude_accounts(core.config); }));
}

Result<std::string> claude_accounts_add(Core& core) {
    TRY(require_claude_binary(core));
    const auto id = text::replace_all(new_uuid(), "-", "").substr(0, new_id_digits);
    const auto folder = account_folder(core.config, id);

    const auto added = edit_accounts(core, [&](Accounts& accounts) -> Result<void> {
        const auto made = run_blocking(
            [&] { return prepare_claude_account_dir(core.config.claude_home, folder); });
        if (!made) return fail("Could not make the account's folder: {}", made.error());
        accounts.push_back({id, unused_name(accounts)});
        return {};
    });
    if (!added) {
        run_blocking([&] { (void)remove_data_folder(folder); });
        return std::unexpected(added.error());
    }
    mark_claude_account_signed_out(core, id, claude_auth_next_seq(core));
    TRY(start_claude_sign_in(core, id));
    return id;
}

Result<void> claude_accounts_rename(Core& core, std::string_view id, std::string_view name) {
    const auto one_line = text::collapse_whitespace(name);
    const auto short_name = text::trim(text::first_chars(one_line, longest_name_chars));
    if (short_name.empty()) return fail("Give the account a name.");
    return edit_accounts(core, [&](Accounts& accounts) -> Result<void> {
        auto* account = find_by(accounts, id, &Account::id);
        if (!account) return fail(account_gone_text);
        account->name = short_name;
        return {};
    });
}

Result<void> claude_accounts_remove(Core& core, std::string_view id) {
    TRY(edit_accounts(core, [&](Accounts& accounts) -> Result<void> {
        if (std::erase_if(accounts, [&](const Account& account) { return account.id == id; }))
            return {};
        return fail(account_gone_text);
    }));
    cancel_claude_sign_in(core, id);

    const auto folder = account_folder(core.config, id);
    sign_out(core, id, folder);
    if (const auto removed = run_blocking([&] { return remove_data_folder(folder); }); !removed) {
        return fail("Pelko forgot the account but could not delete its folder ({}): {}", folder,
                    removed.error());
    }
    return {};
}

}  // namespace pelko::claude
