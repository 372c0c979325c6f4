#pragma once

#include <cstdint>
#include <string>

#include "base/paths.h"
#include "base/process.h"
#include "platform/processes.h"
#include "tests/support/core/hooked_chat.h"

namespace pelko::test {

/// A process named as Claude Code is, `program` (a copy of a shell), which runs until it is ended:
/// a run of a chat in a terminal.
class ClaudeRun {
public:
    explicit ClaudeRun(const Path& program);

    std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid()); }
    /// As Pelko holds it above a hook that it answered.
    platform::RunningProcess process() const;
    /// The chat's hooks, as this run runs them.
    HookedChat hooks_of(const HookedChat& chat) const;
    void kill() const;

private:
    Child child_;
    std::string comm_;
};

}  // namespace pelko::test
