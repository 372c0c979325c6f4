/*
 * Finds the Claude program, checks that its version can report usage, and then asks it for the
 * usage of each account that may be signed in. The search and the version check share one time
 * budget, and failing either gives an empty probe. The accounts are read side by side, one task
 * each, and the reports are gathered only after all tasks have ended.
 */
#include "core/usage/claude_accounts.h"

#include <algorithm>

#include "base/files.h"
#include "core/agents/claude/account_files.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/program.h"
#include "core/state/search_path.h"

namespace pelko::usage {
namespace {

/// The program, if it is found by the deadline. A search that takes longer goes on in the
/// background, and its answer is kept for the next pass.
std::optional<Path> claude_program(Core& core, Instant deadline) {
    if (core.config.claude_bin) return claude::find_claude_binary(core, agent_search_path(core));
    const auto max_age = core.config.claude_bin_cache_ttl;
    if (const auto known = claude::cached_claude_binary(core, agent_search_path(core), max_age))
        return *known;

    // The task gets its own copy of the channel, since this function may stop waiting and return
    // before the answer is sent.
    const Channel<std::optional<Path>> answer;
    core.tasks.spawn("claude search", [&core, answer] {
        answer.send(claude::find_claude_binary(core, agent_child_path(core)));
        answer.close();
    });
    const auto found = with_timeout(deadline - steady_now(), [&] { return answer.receive(); });
    // The wait may run out, or the channel may give nothing; what remains is the search's own
    // result, which may be empty too.
    return found && *found ? **found : std::nullopt;
}

/// The account's own configuration folder; none for the terminal's. Nothing when it has gone.
std::optional<std::optional<Path>> account_folder(const Core& core, const AccountRow& account) {
    if (account.is_terminal) return std::optional<Path>();
    auto folder = claude::account_folder(core.config, account.id);
    if (!files::is_folder(folder)) return std::nullopt;
    return std::optional(std::move(folder));
}

bool may_be_signed_in(const AccountRow& account, const ClaudeAuth& view) {
    const bool is_signing_in = view.signing_in == account.id;
    // An unknown status is worth a try, but an account in the middle of signing in is left alone.
    return !is_signing_in &&
           (account.status == SignInStatus::SignedIn || account.status == SignInStatus::Unknown);
}

}  // namespace

bool reports_usage(const claude::Version& version) {
    // A missing number counts as lower than any: 2.1 is older than 2.1.0.
    return !std::ranges::lexicographical_compare(version, first_usage_version);
}

ClaudeProbe discover_claude_accounts(Core& core) {
    const auto deadline = steady_now() + claude_discovery_budget;
    const auto program = claude_program(core, deadline);
    if (!program) return {};
    // The version check gets its own budget or what the search has left of the shared one,
    // whichever is shorter.
    const auto limit = std::min(claude_version_budget, deadline - steady_now());
    const auto version =
        claude::claude_version_within(core, *program, agent_search_path(core), limit);
    if (!version || !reports_usage(*version)) return {};

    ClaudeProbe probe{.run = claude::claude_auth_next_seq(core)};
    const auto view = claude::claude_accounts_view(core, true);
    std::vector<std::pair<std::string, std::vector<claude::UsageLimitEntry>>> reports;
    // The tasks below keep references to the elements, so the vector must not grow into new memory
    // while they run. Each account adds one entry at most, so this capacity is enough.
    reports.reserve(view.accounts.size());
    TaskGroup readers;
    for (const auto& account : view.accounts) {
        if (!may_be_signed_in(account, view)) continue;
        const auto folder = run_blocking([&] { return account_folder(core, account); });
        if (!folder) continue;
        auto& [id, report] =
            reports.emplace_back(account.id, std::vector<claude::UsageLimitEntry>());
        // The folder is copied because the loop's variable ends before the task may have run. The
        // program and the report outlive the tasks thanks to the join below.
        readers.spawn("claude usage", [&core, &program, folder = *folder, &report] {
            report = claude::claude_usage_report(core, *program, folder);
        });
    }
    // Until this returns, the tasks may still be writing to `reports`, so nothing may be moved out
    // of it earlier.
    readers.join();
    // An account that was asked gets an entry even if its report is empty; one that was skipped
    // has none.
    for (auto& [id, report] : reports) probe.reports[id] = std::move(report);
    return probe;
}

}  // namespace pelko::usage
