// What the hook costs an agent's tool call while Pelko is not running.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "base/files.h"
#include "bench/support/measure.h"

namespace {

using namespace pelko;

constexpr int runs = 1000;
constexpr std::string_view event =
    R"({"session_id":"8d1f6a52-77c1-4a0e-9c55-3f2b1e0d9a47","cwd":"/home/me/project",)"
    R"("hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"make test"}})";

/// Starts the program as barely as can be, so that the cost of starting it hides no difference.
void run(std::string program, const Path& home) {
    std::string agent = "claude", variable = "HOME=" + home.string();
    char* const arguments[] = {program.data(), agent.data(), nullptr};
    char* const environment[] = {variable.data(), nullptr};
    const auto input = files::open_to_read(home / "event").value();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    pid_t child = 0;
    int status = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0 || waitpid(child, &status, 0) != child || status != 0) {
        throw std::runtime_error(program + " failed");
    }
}

}  // namespace

int main() {
    const auto home = files::TemporaryFolder::create("pelko-bench-").value();
    files::write(home.path() / "event", event).value();

    // In turns, so that both meet the same load.
    bench::Samples hook, empty;
    for (int turn = 0; turn < runs; ++turn) {
        hook.add(bench::seconds_of([&] { run(HOOK_PROGRAM, home.path()); }));
        empty.add(bench::seconds_of([&] { run(EMPTY_PROGRAM, home.path()); }));
    }
    bench::report_ratio("pelko-hook without the application, against an empty program",
                        hook.median(), empty.median(), 1.3);
}
