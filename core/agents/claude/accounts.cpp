#include "core/agents/claude/accounts.h"

#include "base/files.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/claude/runtime.h"

namespace pelko::claude {
namespace {

/// A mark that lies further ahead than this was made before the clock was set back.
constexpr auto clock_slack = 5s;

bool is_out_of_usage(const AccountState& account, Timestamp now, Duration cooldown) {
    const auto& since = account.out_of_usage_since;
    return since && *since - now <= clock_slack && now - *since < cooldown;
}

SignInStatus status_of(SignInState state) {
    if (state == SignInState::Unknown) return SignInStatus::Unknown;
    return state == SignInState::Yes ? SignInStatus::SignedIn : SignInStatus::SignedOut;
}

/// The user may have signed in by other means after our attempt went wrong.
bool end_failed_attempt(SignIn& sign_in, std::string_view id) {
    const bool went_wrong =
        sign_in.attempt == SignInAttempt::Failed || sign_in.attempt == SignInAttempt::TimedOut;
    if (!went_wrong || sign_in.account_id != id) return false;
    sign_in.attempt = SignInAttempt::Idle;
    return true;
}

}  // namespace

std::vector<AccountEntry> list_claude_accounts(Core& core) {
    std::vector<AccountEntry> entries{{std::string(terminal_account_id), "Terminal sign-in"}};
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    for (const auto& [id, name] : auth.accounts)
        entries.push_back({id, name, claude_account_folder(core.config, id)});
    return entries;
}

std::optional<Path> claude_account_folder(const CoreConfig& config, std::string_view id) {
    if (id == terminal_account_id) return std::nullopt;
    return account_folder(config, id);
}

std::optional<std::string> claude_account_name(Core& core, std::string_view id) {
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    const auto* account = find_by(auth.accounts, id, &Account::id);
    return account ? std::optional(account->name) : std::nullopt;
}

std::vector<AccountEntry> usable_claude_accounts(Core& core) {
    expire_claude_usage_marks(core);
    auto accounts = list_claude_accounts(core);
    std::erase_if(accounts, [&](const AccountEntry& account) {
        return claude_account_out_of_usage(core, account.id) ||
               claude_account_signed_in(core, account.id) == SignInState::No;
    });
    return accounts;
}

std::uint64_t claude_auth_next_seq(Core& core) {
    return ++core.claude->auth.run_counter;
}

SignInState checked_sign_in(Core& core, std::string_view id) {
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    const auto* account = lookup(auth.states, id);
    return account ? account->sign_in : SignInState::Unknown;
}

SignInState claude_account_signed_in(Core& core, std::string_view id) {
    const auto checked = checked_sign_in(core, id);
    if (checked != SignInState::Unknown || id != terminal_account_id) return checked;
    return run_blocking([&] { return terminal_signed_in_from_config(core.config); });
}

SignInState terminal_signed_in_from_config(const CoreConfig& config) {
    if (text::non_empty(config_env_var(config, "ANTHROPIC_API_KEY"))) return SignInState::Yes;
    const auto bytes = files::read(config.claude_json);
    if (!bytes) return SignInState::Unknown;
    const auto document = json::parse(*bytes);
    if (!document) return SignInState::Unknown;
    return (*document)["oauthAccount"].is_null() ? SignInState::No : SignInState::Yes;
}

std::optional<SignInChange> record_sign_in_state(Core& core, std::string_view id, SignInState found,
                                                 std::uint64_t run) {
    auto& auth = core.claude->auth;
    std::unique_lock lock(auth.mutex);
    auto* account = lookup(auth.states, id);
    if (!account || run < account->last_applied_run) return std::nullopt;

    const SignInChange change{std::exchange(account->sign_in, found), found};
    account->last_applied_run = run;
    account->checked_at = steady_now();
    bool is_news = change.before != found;
    if (found == SignInState::No) {
        account->last_signed_out_run = run;
        account->observed_windows.clear();
        is_news |= std::exchange(account->out_of_usage_since, std::nullopt).has_value();
    } else if (found == SignInState::Yes &&
               !is_out_of_usage(*account, wall_now(), core.config.claude_usage_cooldown)) {
        is_news |= end_failed_attempt(auth.sign_in, id);
    }
    lock.unlock();
    if (is_news) signal_machine_info_changed(core);
    return change;
}

bool mark_claude_account_signed_out(Core& core, std::string_view id, std::uint64_t run) {
    return record_sign_in_state(core, id, SignInState::No, run).has_value();
}

void mark_claude_account_out_of_usage(Core& core, std::string_view id) {
    auto& auth = core.claude->auth;
    std::unique_lock lock(auth.mutex);
    auto* account = lookup(auth.states, id);
    if (!account) return;
    const auto now = wall_now();
    const bool was_out = is_out_of_usage(*account, now, core.config.claude_usage_cooldown);
    account->out_of_usage_since = now;
    lock.unlock();
    if (was_out) return;
    log_line("pelko: claude sign-in {} is out of usage", id);
    signal_machine_info_changed(core);
}

void clear_out_of_usage_mark(Core& core, std::string_view id) {
    auto& auth = core.claude->auth;
    std::unique_lock lock(auth.mutex);
    auto* account = lookup(auth.states, id);
    if (!account || !std::exchange(account->out_of_usage_since, std::nullopt)) return;
    lock.unlock();
    log_line("pelko: claude sign-in {} may answer again", id);
    signal_machine_info_changed(core);
}

bool claude_account_out_of_usage(Core& core, std::string_view id) {
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    const auto* account = lookup(auth.states, id);
    return account && is_out_of_usage(*account, wall_now(), core.config.claude_usage_cooldown);
}

std::vector<std::string> expire_claude_usage_marks(Core& core) {
    std::vector<std::string> expired;
    auto& auth = core.claude->auth;
    std::unique_lock lock(auth.mutex);
    const auto now = wall_now();
    for (auto& [id, account] : auth.states) {
        auto& since = account.out_of_usage_since;
        if (is_out_of_usage(account, now, core.config.claude_usage_cooldown)) {
            since = std::min(*since, now);
        } else if (std::exchange(since, std::nullopt)) {
            expired.push_back(id);
        }
    }
    lock.unlock();
    for (const auto& id : expired)
        log_line("pelko: claude sign-in {} usage cooldown expired; may answer again", id);
    if (!expired.empty()) signal_machine_info_changed(core);
    return expired;
}

AccountsLabel out_of_usage_accounts_label(Core& core) {
    const auto accounts = list_claude_accounts(core);
    std::vector<std::string_view> names;
    for (const auto& account : accounts) {
        if (claude_account_out_of_usage(core, account.id)) names.push_back(account.name);
    }
    if (accounts.size() == 1 || names.empty()) return {"Claude"};
    if (names.size() == 1) return {std::string(names.front())};
    const auto all_but_last = std::span(names).first(names.size() - 1);
    return {fmt::format("{} and {}", text::join(all_but_last, ", "), names.back()), true};
}

ClaudeAuth claude_accounts_view(Core& core, bool program_is_found) {
    expire_claude_usage_marks(core);
    ClaudeAuth view{.status = SignInStatus::Missing,
                    .terminal = true,
                    .command = "claude auth login",
                    .install_url = std::string(install_page_url)};
    const bool is_served = core.config.serves(AgentKind::Claude);
    if (is_served) {
        for (auto& [id, name, folder] : list_claude_accounts(core)) {
            view.accounts.push_back({.id = id,
                                     .name = name,
                                     .is_terminal = !folder,
                                     .status = program_is_found
                                                   ? status_of(checked_sign_in(core, id))
                                                   : SignInStatus::Missing,
                                     .out_of_usage = claude_account_out_of_usage(core, id)});
        }
        view.status = view.accounts.front().status;
    }
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    view.attempt = auth.sign_in.attempt;
    if (is_served && view.attempt != SignInAttempt::Idle) view.signing_in = auth.sign_in.account_id;
    if (view.attempt == SignInAttempt::Waiting) view.sign_in_url = auth.sign_in.address;
    return view;
}

}  // namespace pelko::claude
