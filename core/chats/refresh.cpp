/*
 * Runs the steps of a refresh in turn behind one gate, either in the caller's thread or as a
 * background task. The project index comes first, then the watched agents' sessions, and at longer
 * intervals the pruning.
 */
#include "core/chats/refresh.h"

#include "core/agents/codex/thread_refresh.h"
#include "core/chats/project_views.h"
#include "core/chats/runtime.h"

namespace pelko::chats {
namespace {

void refresh_behind_gate(Core& core) {
    refresh_stale_project_index(core);
    if (core.config.watches(AgentKind::Codex)) codex::refresh_codex_threads(core);
    if (core.config.watches(AgentKind::Claude)) refresh_claude_sessions(core);

    auto& pruned_at = core.chats->runs_pruned_at;
    if (pruned_at && steady_now() - *pruned_at < core.config.session_scan_max_age) return;
    pruned_at = steady_now();
    prune_owned_runs(core);
}

}  // namespace

void refresh_sessions(Core& core) {
    const auto turn = core.chats->refresh_gate.acquire();
    refresh_behind_gate(core);
}

void request_session_refresh(Core& core) {
    if (core.chats->refresh_requested.exchange(true)) return;
    core.tasks.spawn("session refresh", [&core] {
        const auto turn = core.chats->refresh_gate.acquire();
        // Cleared before the work starts: a request made from here on may have missed something
        // and spawns another task, while earlier ones are served by this run.
        core.chats->refresh_requested = false;
        if (!core.closing) run_blocking([&] { refresh_behind_gate(core); });
    });
}

}  // namespace pelko::chats
