/*
 * Runs the core's own work in two ways: a one-time catch-up whose steps run in order, and loops
 * that repeat a pass with a pause between. Each loop is a task in the caller's group and ends once
 * the core is closing. Passes that gather slow work hand it to run_blocking.
 */
#include "core/service/background.h"

#include "base/log.h"
#include "core/agents/antigravity/editor/account.h"
#include "core/agents/antigravity/editor/sweep.h"
#include "core/agents/claude/program.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/chats/card_media.h"
#include "core/chats/chat_list.h"
#include "core/chats/moved_on.h"
#include "core/chats/reconcile.h"
#include "core/chats/refresh.h"
#include "core/media/work_folders.h"
#include "core/readings/catch_up.h"
#include "core/replies/answers.h"
#include "core/routines/discovery.h"
#include "core/routines/edits.h"
#include "core/routines/runs.h"
#include "core/state/search_path.h"

namespace pelko::service {
namespace {

constexpr Duration tick_period = 100ms;
constexpr Duration catalog_period = 30s;

// One periodic job: its name labels both the task and the log line of a failed pass.
struct Loop {
    const char* name;
    void (*pass)(Core&);
    /// Counted from the end of a pass, so that slow passes do not pile up.
    Duration pause;
    bool starts_at_once = false;
};

void run_loop(Core& core, const Loop& loop) {
    // Without an immediate start, the first pass comes one full pause after the loop begins.
    if (!loop.starts_at_once) sleep_for(loop.pause);
    // Closing is looked at only between passes, so a pass under way finishes, and a loop may sleep
    // out its pause before it ends.
    while (!core.closing) {
        // The catch sits inside the loop, so a failed pass is logged and tried again after the
        // usual pause.
        try {
            loop.pass(core);
        } catch (const std::exception& error) {
            log_line("pelko-core: {} failed: {}", loop.name, error.what());
        }
        sleep_for(loop.pause);
    }
}

void sweep_sessions(Core& core) {
    run_blocking([&] {
        chats::refresh_sessions(core);
        antigravity::sweep_sessions(core);
        chats::detect_moved_on(core);
    });
    antigravity::refresh_agy_models_if_stale(core);
    readings::watch_helper_routes(core);
}

void refresh_catalog(Core& core) {
    run_blocking([&] {
        chats::refresh_catalog(core);
        routines::survey_scheduled_work(core);
    });
}

}  // namespace

// Unlike in the loops, nothing is caught here: an exception from a step reaches the caller and the
// later steps do not run.
void catch_up(Core& core, const StopAsked& stop_asked) {
    // An empty stop_asked means that nobody can ask for a stop, and it must not be called.
    const auto stopped = [&] { return stop_asked && stop_asked(); };
    const std::function<void()> steps[] = {
        [&] { chats::refresh_sessions(core); },
        [&] { antigravity::sweep_sessions(core); },
        [&] { chats::restore_pinned_records(core); },
        [&] { chats::detect_moved_on(core, stop_asked); },
        [&] { routines::reconcile_routine_runs(core); },
        [&] { readings::catch_up_stale_cards(core); },
        [&] { readings::resume_after_launch(core); },
    };
    for (const auto& step : steps) {
        if (stopped()) return;
        step();
    }
}

void start_loops(Core& core, TaskGroup& loops) {
    // The loop is taken by value and copied into the task, since the descriptions passed below are
    // temporaries. The core is only referenced and must outlive the group's tasks.
    const auto start = [&](Loop loop) {
        loops.spawn(loop.name, [&core, loop] { run_loop(core, loop); });
    };
    start(
        {.name = "tick", .pass = replies::core_tick, .pause = tick_period, .starts_at_once = true});
    if (core.config.watches(AgentKind::Codex)) {
        start({"codex questions", codex::read_all_codex_questions, codex::question_period});
    }
    start({"routines", routines::run_due_routines, core.config.tick_interval});
    start({.name = "catalog",
           .pass = refresh_catalog,
           .pause = catalog_period,
           .starts_at_once = true});
    start({.name = "session sweep", .pass = sweep_sessions, .pause = core.config.refresh_interval});
    // There is no pause of its own here, so the next pass follows as soon as the last one returns.
    start({.name = "card media", .pass = chats::serve_media_queue, .pause = 0s});
    // Runs once rather than as a loop, with the media restored before the temporary folders are
    // swept.
    loops.spawn_blocking("media catch-up", [&core] {
        chats::restore_card_media(core);
        media::sweep_media_temp_dirs(media::system_temp_folder());
    });
    if (core.config.serves(AgentKind::Claude)) {
        // The first reply should not have to wait for the search.
        loops.spawn("claude warm-up",
                    [&core] { claude::find_claude_binary(core, agent_child_path(core)); });
    }
}

void start_shell_path_probe(Core& core, TaskGroup& tasks) {
    // When no probe is expected, no task is started; otherwise Claude's side is told only if the
    // probe reports true.
    if (!core.search_path->expect_probe()) return;
    tasks.spawn("shell path", [&core] {
        if (core.search_path->probe()) claude::on_shell_path_resolved(core);
    });
}

}  // namespace pelko::service
