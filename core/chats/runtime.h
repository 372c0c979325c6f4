#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>

#include "base/channel.h"
#include "base/time.h"
#include "core/chats/thread_versions.h"
#include "core/store/finished_card_trail.h"
#include "core/store/ids.h"

namespace pelko::chats {

/// What the refresh of Claude Code's sessions keeps from one run to the next, by chat id.
struct ClaudeRefreshMemory {
    /// The deck's finished cards, whose chats the refresh looks after.
    FinishedCardTrail finished;
    /// When a chat was last sought in the Claude desktop application in vain.
    ById<Instant> desktop_absent;
    /// Chats with a card whose missing record has been sought once.
    IdSet reconciled;
    /// The processes that the files of each running chat last said were at work.
    ById<std::set<std::uint32_t>> at_work;
};

struct Runtime {
    ThreadVersions thread_versions;

    /// Held for a whole refresh of the sessions or edit of the projects. Taken before the core
    /// lock.
    Semaphore refresh_gate;
    std::atomic<bool> refresh_requested = false;
    std::optional<Instant> runs_pruned_at;  ///< Behind the gate.
    ClaudeRefreshMemory claude_refresh;     ///< Behind the gate.
};

}  // namespace pelko::chats
