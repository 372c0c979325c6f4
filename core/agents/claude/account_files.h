#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/tag.h"
#include "base/result.h"
#include "core/state/config.h"

/// What the named Claude accounts have on disk: their list, and a folder each. Every call blocks.
namespace pelko::claude {

struct Account {
    std::string id;
    std::string name;
    bool operator==(const Account&) const = default;
};

json::Form json_form(json::Tag<Account>);

/// An account whose id could not name a folder of ours is left out.
std::vector<Account> load_claude_accounts(const CoreConfig& config);
Result<void> save_claude_accounts(const CoreConfig& config, const std::vector<Account>& accounts);

Path account_folder(const CoreConfig& config, std::string_view id);

/// An account keeps its sign-in and its chats to itself, and shares the rest of the user's set-up
/// through links. Whatever is in its folder already stays.
Result<void> prepare_claude_account_dir(const Path& claude_home, const Path& folder);

}  // namespace pelko::claude
