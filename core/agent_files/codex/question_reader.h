#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "core/agent_files/codex/async_questions.h"
#include "core/agent_files/file_lines.h"

namespace pelko::codex_files {

/// Follows the rollout of a thread that runs in Codex's desktop application, and knows which
/// questions of its running turn have no answer yet. Any other thread never has questions.
class DesktopQuestionReader {
public:
    /// Reads what was appended since the last call. Blocks. Fails when the file cannot be read.
    Result<void> catch_up(const Path& rollout, std::string_view thread_id);

    /// Empty while no turn runs.
    const std::string& turn() const { return turn_.id; }
    const std::vector<AsyncQuestion>& open_questions() const { return turn_.open; }

private:
    struct Turn {
        std::string id;
        std::set<std::string, std::less<>> seen_calls;
        /// The questions of calls that the application has not accepted yet.
        std::map<std::string, std::vector<AsyncQuestion>> pending_calls;
        std::vector<AsyncQuestion> open;
    };

    void read_record(json::View record);
    void read_call(json::View call);
    void read_call_output(json::View output);
    void read_user_message(std::string_view message);

    Turn turn_;
    agent_files::LinesRead lines_;
    std::optional<bool> is_desktop_thread_;
};

}  // namespace pelko::codex_files
