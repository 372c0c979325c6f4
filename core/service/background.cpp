#include "core/service/background.h"

#include "base/log.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/replies/answers.h"
#include "core/state/search_path.h"

namespace pelko::service {
namespace {

constexpr Duration tick_period = 100ms;

struct Loop {
    const char* name;
    void (*pass)(Core&);
    /// Counted from the end of a pass, so that slow passes do not pile up.
    Duration pause;
    bool starts_at_once = false;
};

void run_loop(Core& core, const Loop& loop) {
    if (!loop.starts_at_once) sleep_for(loop.pause);
    while (!core.closing) {
        try {
            loop.pass(core);
        } catch (const std::exception& error) {
            log_line("pelko-core: {} failed: {}", loop.name, error.what());
        }
        sleep_for(loop.pause);
    }
}

}  // namespace

void catch_up(Core&) {}

void start_loops(Core& core, TaskGroup& loops) {
    const auto start = [&](Loop loop) {
        loops.spawn(loop.name, [&core, loop] { run_loop(core, loop); });
    };
    start(
        {.name = "tick", .pass = replies::core_tick, .pause = tick_period, .starts_at_once = true});
    if (core.config.watches(AgentKind::Codex)) {
        start({"codex questions", codex::read_all_codex_questions, codex::question_period});
    }
}

void start_shell_path_probe(Core& core, TaskGroup& tasks) {
    if (!core.search_path->expect_probe()) return;
    tasks.spawn("shell path", [&core] { core.search_path->probe(); });
}

}  // namespace pelko::service
