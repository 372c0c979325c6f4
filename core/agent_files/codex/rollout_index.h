#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/paths.h"
#include "core/records/thread.h"

namespace pelko::codex_files {

/// Pages through the histories of Codex chats. For the rollouts asked for last it remembers where
/// each item's line lies, so that a line is parsed once however often its file grows, and a page
/// reads back only its own lines. Any thread may use it; different rollouts are read in parallel.
class RolloutIndexes {
public:
    /// The `limit` items before the one with the id `before`, or the newest ones. A rollout that
    /// cannot be read has an empty history. Blocks.
    ThreadPage page(const Path& rollout, std::optional<std::string_view> before, size_t limit);

private:
    class Index;
    std::shared_ptr<Index> index_for(const Path& rollout);

    std::mutex mutex_;
    /// Most recently used first.
    std::list<std::pair<Path, std::shared_ptr<Index>>> indexes_;
};

}  // namespace pelko::codex_files
