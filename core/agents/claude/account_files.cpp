#include "core/agents/claude/account_files.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/form.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::claude {
namespace {

constexpr size_t longest_id = 32;

Path accounts_file(const CoreConfig& config) {
    return config.data_home / "claude-accounts.json";
}

bool is_account_id(std::string_view id) {
    return !id.empty() && id.size() <= longest_id &&
           std::ranges::all_of(id, text::is_ascii_hex_digit);
}

bool belongs_to_one_account(std::string_view name) {
    return is_one_of(name, {".claude.json", ".credentials.json", "policy-limits.json",
                            "remote-settings.json", "backups", "statsig"});
}

}  // namespace

json::Form json_form(json::Tag<Account>) {
    return json::record("Account", json::required("id", &Account::id),
                        json::required("name", &Account::name));
}

std::vector<Account> load_claude_accounts(const CoreConfig& config) {
    using Accounts = std::vector<Account>;
    auto accounts = load_data_file<Accounts>(
        accounts_file(config), [](auto text) { return json::from_text<Accounts>(text); });
    std::erase_if(accounts, [](const Account& account) { return !is_account_id(account.id); });
    return accounts;
}

Result<void> save_claude_accounts(const CoreConfig& config, const std::vector<Account>& accounts) {
    const auto file = accounts_file(config);
    if (is_protected_unreadable(file)) return fail("{} could not be read or backed up", file);
    // Through the data folder that the core checked, as every data file of its own.
    TRY(save_data_file(file, json::to_pretty_text(accounts)));
    return {};
}

Path account_folder(const CoreConfig& config, std::string_view id) {
    return config.data_home / "claude-accounts" / id;
}

Result<void> prepare_claude_account_dir(const Path& claude_home, const Path& folder) {
    // Through the data folder that the core checked, where one is held, as its other files.
    for (const auto* own : {"projects", "sessions", "scheduled-tasks"})
        TRY(make_data_folder(folder / own));
    for (const auto& entry : files::entries(claude_home)) {
        if (belongs_to_one_account(entry.name)) continue;
        const auto linked = files::create_link(entry.path, folder / entry.name);
        if (!linked && linked.error().code != EEXIST) return linked;
    }
    return {};
}

}  // namespace pelko::claude
