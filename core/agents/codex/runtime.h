#pragma once

#include <mutex>

#include "core/agent_files/codex/rollout_facts.h"
#include "core/agent_files/codex/rollout_index.h"

namespace pelko::codex {

struct Runtime {
    codex_files::RolloutIndexes histories;
    codex_files::LastReplies last_replies;
    /// Held from copying the thread ids to having written them. Taken before the core lock.
    std::mutex thread_ids_file;
};

}  // namespace pelko::codex
