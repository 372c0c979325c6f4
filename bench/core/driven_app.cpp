/*
 * Runs the application as a child process in a scratch home and drives it from outside. Commands
 * go to its standard input as JSON lines, while a reader task picks the replies out of its output
 * and passes them through a channel to the waiting call. Hook events take another way, over the
 * local socket in that home. The state file has to be there before the process starts, and the
 * constructor ends with a first command, whose reply shows that the application answers.
 */
#include "bench/core/driven_app.h"

#include <ctime>

#include "base/json/codec.h"
#include "base/local_socket.h"
#include "tests/support/locations.h"

namespace pelko::bench {
namespace {

// The home must exist already, which holds because `home_` is declared before `child_`.
Child start(const test::Scratch& home, const Persisted& saved) {
    home.write(".pelko/state.json", json::to_pretty_text(saved));
    const std::string no_agent = home / "no-agent";
    // Probes of the agent programs run where Pelko runs, which must not be the source tree.
    return Child::spawn({.program = test::built_program("pelko-drive"),
                         .folder = home.path(),
                         .environment = {{"HOME", home.path()},
                                         {"PELKO_SHELL_PATH", "/usr/bin:/bin"},
                                         {"PELKO_CLAUDE_BIN", home / "claude"},
                                         {"PELKO_CODEX_BIN", no_agent},
                                         {"PELKO_AGY_BIN", no_agent}},
                         .clear_environment = true,
                         .input = Stdio::Pipe,
                         .output = Stdio::Pipe,
                         .errors = Stdio::Inherit})
        .value();
}

}  // namespace

DrivenApp::DrivenApp(const Persisted& saved) : child_(start(home_, saved)) {
    reader_.spawn("output", [this] {
        while (auto line = child_.output.read_line().value_or(std::nullopt)) {
            // Other output is read too and dropped, so that the pipe cannot fill up and stall the
            // application.
            if (line->starts_with(R"({"id")")) replies_.send(*std::move(line));
        }
        // The output has ended, so no further reply can come for a call that waits.
        replies_.close();
    });
    call("get_state");
}

size_t DrivenApp::thread_count() const {
    return files::entries(fmt::format("/proc/{}/task", pid())).size();
}

// Counts all threads of the process since its start, so a caller takes the difference of two
// readings.
double DrivenApp::cpu_seconds() const {
    clockid_t clock{};
    timespec used{};
    clock_getcpuclockid(pid(), &clock);
    clock_gettime(clock, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

json::Value DrivenApp::call(std::string_view command, json::Object arguments) {
    // Every call has the same id, so replies are told apart by their order alone: one call at a
    // time.
    const json::Value line =
        json::Object{{"id", 1}, {"command", command}, {"args", std::move(arguments)}};
    child_.input.write_line(json::to_text(line)).value();
    return json::parse(replies_.receive().value()).value()["ok"];
}

Stream DrivenApp::send_hook_event(json::Value event) const {
    const json::Value request =
        json::Object{{"v", 1}, {"agent", "claude"}, {"event", std::move(event)}};
    Stream stream = connect_local(home_ / ".pelko/pelko.sock").value();
    stream.write_line(json::to_text(request)).value();
    return stream;
}

}  // namespace pelko::bench
