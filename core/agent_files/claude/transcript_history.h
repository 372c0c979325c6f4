#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"
#include "core/agent_files/claude/task_tracker.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/records/thread.h"

namespace pelko::claude_files {

/// Reads the histories of Claude Code chats. It keeps an index of the transcripts that were used
/// last, so that a file is read whole once and afterwards only where it grew or is shown. Any
/// thread may call it; a file that cannot be read has an empty history.
class TranscriptIndexes {
public:
    /// About `limit` entries, where a run of tool lines counts as one. `before` is the cursor of a
    /// page; one that the conversation does not know gives the newest page.
    /// `ended` are calls known to have ended whose results the transcript may not hold yet.
    ThreadPage page(const Path& transcript, std::optional<std::string_view> before, size_t limit,
                    std::span<const CallResult> ended = {});

    /// The to-do list as the conversation left it, for a session that goes on from there.
    ClaudeTaskTracker tracker(const Path& transcript);

private:
    class Transcript;
    /// Opens the file, and forgets what was read of one that is gone.
    Result<Descriptor> open(const Path& path);
    std::shared_ptr<Transcript> use(const Path& path);

    std::mutex mutex_;
    std::list<std::pair<Path, std::shared_ptr<Transcript>>> recent_;  ///< Last used first.
};

}  // namespace pelko::claude_files
