#pragma once

#include "core/agents/antigravity/cli/tool.h"
#include "core/agents/antigravity/editor/survey.h"

namespace pelko::antigravity {

struct Runtime {
    ToolProbe probe;

    /// Held for a whole sweep. It guards the surveyor.
    Semaphore sweep_turn;
    Surveyor surveyor;
    /// A sweep waits for its turn, and will see whatever has happened by then.
    std::atomic<bool> sweep_requested = false;
};

}  // namespace pelko::antigravity
