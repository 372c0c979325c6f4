#pragma once

#include <string_view>

#include "base/channel.h"
#include "base/json/value.h"
#include "base/process.h"

#include "core/records/persisted.h"
#include "tests/support/scratch.h"

namespace pelko::bench {

/// The application without windows, in a process and a home of its own. A script "claude" in that
/// home stands for Claude Code.
class DrivenApp {
public:
    /// Returns once it serves its socket.
    explicit DrivenApp(const Persisted& saved = {});

    const test::Scratch& home() const { return home_; }
    int pid() const { return child_.pid(); }
    size_t thread_count() const;
    double cpu_seconds() const;

    /// Calls a command and waits for its result.
    json::Value call(std::string_view command, json::Object arguments = {});
    /// Sends a Claude Code event as the hook program does. The reply comes on the stream.
    Stream send_hook_event(json::Value event) const;

private:
    test::Scratch home_;
    Child child_;
    Channel<std::string> replies_;
    TaskGroup reader_;
};

}  // namespace pelko::bench
