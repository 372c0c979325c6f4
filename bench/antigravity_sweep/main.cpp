// What a tool call of Claude Code's has to wait while the Antigravity editor's conversations are
// swept.

#include "bench/support/hook_runs.h"
#include "bench/support/measure.h"
#include "core/agents/antigravity/editor/sweep.h"
#include "core/agents/antigravity/runtime.h"
#include "tests/support/antigravity/editor_files.h"
#include "tests/support/core/test_core.h"

namespace pelko::bench {
namespace {

constexpr int conversation_count = 5000;
constexpr int running_count = 5;
constexpr int rounds = 10;
constexpr int hook_runs_per_round = 100;

void write_conversations(const Path& gemini_home) {
    const test::EditorFiles editor(gemini_home);
    std::vector<test::ConversationRow> rows;
    // The index doubles as the age in minutes, so the running conversations, 0 to 4, are also the
    // newest. The zero-padded number keeps each id in the shape of a UUID.
    for (int age = 0; age < conversation_count; ++age) {
        const auto id = fmt::format("5b0c7e1d-42aa-4f0e-8d11-{:012}", age);
        rows.push_back({.id = id,
                        .title = fmt::format("Make the checkout page load faster, part {}", age),
                        .running = age < running_count,
                        .modified = wall_now() - age * 1min,
                        .workspaces = fmt::format(R"(["file:///home/me/project-{}"])", age % 40),
                        .preview = std::string(200, 'x')});
        if (age < running_count) editor.set_waiting_step(id, 0, "");
        // Archives ages 9, 19, 29 and so on, 500 in all, and none of the running ones.
        if (age % 10 == 9) editor.archive(id, wall_now());
    }
    editor.put_all(rows);
}

/// The application lists them all twice a minute. A surveyor without a memory does so every time.
void sweep_all(Core& core) {
    run_blocking([&] { core.antigravity->surveyor = {}; });
    antigravity::sweep_sessions(core);
}

void run() {
    test::TestCore app;
    // An hour, so that periodic refreshing stays out of the timings.
    app.config.refresh_interval = 1h;
    write_conversations(app.config.gemini_home);
    app.home.write("event", pre_tool_use_event("8d1f6a52-77c1-4a0e-9c55-000000000001"));
    Core& core = app.start();
    // Without this check, a sweep that found no conversations would pass for a very fast one.
    if (app.lock()->store.sessions.size() < running_count)
        throw std::runtime_error("nothing was swept");

    const auto time_hooks = [&](Samples& samples) {
        for (int run = 0; run < hook_runs_per_round; ++run) {
            samples.add(seconds_of([&] { run_as_hook(app.config.hook_bin, app.home.path()); }));
        }
    };
    // In turns, so that both meet the same load.
    Samples quiet, swept;
    // Ten rounds of 100 runs give each side 1,000 samples.
    for (int round = 0; round < rounds; ++round) {
        time_hooks(quiet);
        TaskGroup sweeping;
        // The loop ends only by cancellation. The group belongs to the round, so that the sweeping
        // is over before the next quiet turn.
        sweeping.spawn("sweeps", [&] {
            while (!is_cancelled()) sweep_all(core);
        });
        time_hooks(swept);
    }
    report_ratio("PreToolUse while 5,000 conversations are swept, median", swept.median(),
                 quiet.median(), 1.5);
    // `sweep_all` forgets before it sweeps, but its last run leaves a filled memory behind. The
    // measurement after it relies on that: it sweeps without forgetting, so the two must stay in
    // this order.
    report_time("Sweep of 5,000 conversations", measure(10, [&] { sweep_all(core); }).median());
    report_time("Sweep of the newest 80",
                measure(10, [&] { antigravity::sweep_sessions(core); }).median());
}

}  // namespace
}  // namespace pelko::bench

int main() {
    pelko::bench::run();
}
