#include "core/usage/usage.h"

#include <optional>

#include "base/channel.h"
#include "base/files.h"
#include "base/utility.h"
#include "core/agents/antigravity/editor/account.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/program.h"
#include "core/agents/codex/account.h"
#include "core/readings/routes.h"
#include "core/state/search_path.h"
#include "core/usage/claude_accounts.h"
#include "core/usage/runtime.h"

namespace pelko::usage {

/// A pass runs once, on the task of the first request that needs it; the others wait for it.
struct Pass {
    enum class Stage { Waiting, Running, Done };

    std::mutex mutex;
    Condition settled;
    Stage stage = Stage::Waiting;
    std::vector<AgentUsage> lines;
    /// Read without the pass's mutex, under the slot's.
    std::atomic<bool> is_done = false;
};

namespace {

/// Whether a Claude Code program is known just now, without looking for one.
bool claude_program_known(Core& core) {
    if (const auto& configured = core.config.claude_bin) {
        return run_blocking([&] { return files::is_file(*configured); });
    }
    const auto known = claude::cached_claude_binary(core, agent_search_path(core),
                                                    core.config.claude_bin_cache_ttl);
    return known && known->has_value();
}

std::vector<AgentUsage> claude_lines(Core& core, const ClaudeProbe& probe) {
    const auto view = claude::claude_accounts_view(core, claude_program_known(core));
    const auto now = unix_seconds(wall_now());
    const auto recorded = claude::recorded_usage(core);
    std::vector<AgentUsage> lines;
    for (const auto& account : view.accounts) {
        const auto* known = lookup(recorded, account.id);
        auto merged =
            merge_usage_windows(account, probe, known ? *known : claude::RecordedUsage{}, now);
        lines.insert(lines.end(), std::move_iterator(merged.begin()),
                     std::move_iterator(merged.end()));
    }
    return lines;
}

std::shared_ptr<Pass> join_or_start_pass(Runtime& runtime) {
    std::lock_guard lock(runtime.mutex);
    if (auto pass = runtime.pass.lock(); pass && !pass->is_done) return pass;
    auto pass = std::make_shared<Pass>();
    runtime.pass = pass;
    return pass;
}

std::vector<AgentUsage> result_of(Core& core, Pass& pass) {
    std::unique_lock lock(pass.mutex);
    pass.settled.wait(lock, [&] { return pass.stage != Pass::Stage::Running; });
    if (pass.stage == Pass::Stage::Waiting) {
        pass.stage = Pass::Stage::Running;
        lock.unlock();
        // A request that is cancelled hands its pass on to the next that waits.
        Finally hand_on([&] {
            std::lock_guard again(pass.mutex);
            pass.stage = Pass::Stage::Waiting;
            pass.settled.notify_all();
        });
        auto lines = core_agent_usage(core);
        hand_on.dismiss();
        lock.lock();
        pass.lines = std::move(lines);
        pass.stage = Pass::Stage::Done;
        pass.is_done = true;
        pass.settled.notify_all();
    }
    return pass.lines;
}

}  // namespace

std::vector<AgentUsage> core_agent_usage(Core& core) {
    const auto connected = run_blocking([&] { return readings::connected_agents(core.config); });
    const auto is_connected = [&](AgentKind agent) { return contains(connected, agent); };

    // A probe that fails by a bug costs only its own agent's lines.
    ClaudeProbe claude;
    std::vector<AgentUsage> codex;
    std::vector<AgentUsage> antigravity;
    TaskGroup probes;
    if (is_connected(AgentKind::Claude)) {
        probes.spawn("claude usage", [&] { claude = discover_claude_accounts(core); });
    }
    if (is_connected(AgentKind::Codex)) {
        probes.spawn("codex usage", [&] { codex = codex::read_codex_rate_limits(core); });
    }
    if (is_connected(AgentKind::Antigravity)) {
        probes.spawn("antigravity usage",
                     [&] { antigravity = antigravity::antigravity_quota(core); });
    }
    probes.join();

    std::vector<AgentUsage> lines;
    if (is_connected(AgentKind::Claude)) lines = claude_lines(core, claude);
    lines.insert(lines.end(), std::move_iterator(codex.begin()), std::move_iterator(codex.end()));
    lines.insert(lines.end(), std::move_iterator(antigravity.begin()),
                 std::move_iterator(antigravity.end()));
    return lines;
}

std::vector<AgentUsage> agent_usage_snapshot(Core& core) {
    const auto pass = join_or_start_pass(*core.usage);
    return result_of(core, *pass);
}

}  // namespace pelko::usage
