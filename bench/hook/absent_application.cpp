// What the hook costs an agent's tool call while Pelko is not running.

#include "base/files.h"
#include "bench/support/hook_runs.h"
#include "bench/support/measure.h"

int main() {
    using namespace pelko;
    constexpr int runs = 1000;

    const auto home = files::TemporaryFolder::create("pelko-bench-").value();
    files::write(home.path() / "event", bench::pre_tool_use_event("chat")).value();

    // In turns, so that both meet the same load.
    bench::Samples hook, empty;
    for (int turn = 0; turn < runs; ++turn) {
        hook.add(bench::seconds_of([&] { bench::run_as_hook(HOOK_PROGRAM, home.path()); }));
        empty.add(bench::seconds_of([&] { bench::run_as_hook(EMPTY_PROGRAM, home.path()); }));
    }
    bench::report_ratio("pelko-hook without the application, against an empty program",
                        hook.median(), empty.median(), 1.3);
}
