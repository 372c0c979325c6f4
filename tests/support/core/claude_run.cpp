#include "tests/support/core/claude_run.h"

#include <filesystem>
#include <stdexcept>

#include "platform/processes.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"

namespace pelko::test {

ClaudeRun::ClaudeRun(const Path& program)
    : child_(must(Child::spawn({.program = program,
                                .arguments = {"-c", "while read -r _; do :; done"},
                                .input = Stdio::Pipe}))),
      comm_(std::filesystem::canonical(program).string()) {
    // Until it has started the program, the system names it by the one that started it, and for a
    // moment after shows none of its arguments, as of a process that has gone.
    const bool started = eventually([&] {
        const auto row = platform::process_row(pid());
        return row && row->executable == comm_ && !platform::process_arguments(pid()).empty();
    });
    if (!started) throw std::runtime_error("the Claude Code run did not start");
}

platform::RunningProcess ClaudeRun::process() const {
    return platform::RunningProcess::of(pid(), comm_).value();
}

HookedChat ClaudeRun::hooks_of(const HookedChat& chat) const {
    auto hooks = chat;
    hooks.origin.ancestors = {{.pid = pid(), .comm = comm_}};
    return hooks;
}

void ClaudeRun::kill() const {
    child_.terminate(0s);
}

}  // namespace pelko::test
