#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_files/archive_state.h"
#include "core/agent_files/codex/rollout_facts.h"

/// Codex's own record of its threads: its database, or failing that its index and its rollouts.
namespace pelko::codex_files {

struct CodexThread {
    std::string id;
    std::string title;
    std::string cwd;
    std::string updated_at;  ///< RFC 3339; empty when unknown.
    ThreadKind kind = ThreadKind::Other;
    Path rollout_path;
    std::string preview;  ///< The first user message, as one short line.
    bool is_subagent = false;
};

enum class ThreadList {
    Live,     ///< The user's threads that are not archived.
    Archive,  ///< The user's archived threads, and every sub-agent's.
};

constexpr size_t all_threads = INT64_MAX;

/// Newest first. A thread of the user that has nothing to be called by is left out.
std::vector<CodexThread> read_codex_threads(const Path& codex_home, size_t limit, ThreadList list);

/// One thread of the live list.
std::optional<CodexThread> read_codex_thread(const Path& codex_home, std::string_view thread_id);

/// Whether the thread is a sub-agent's or Codex's own, and so stays out of the chat list.
bool codex_thread_hidden(const Path& codex_home, std::string_view thread_id,
                         const std::optional<Path>& rollout);

agent_files::ArchiveState codex_archive_state(const Path& codex_home, std::string_view thread_id);

/// Whether Codex archived the thread after the user last wrote in it. `last_activity` stands in
/// for that moment when the rollout does not tell.
bool codex_archived_after_input(const Path& codex_home, std::string_view thread_id,
                                const std::optional<Path>& rollout,
                                std::optional<Timestamp> last_activity);

}  // namespace pelko::codex_files
