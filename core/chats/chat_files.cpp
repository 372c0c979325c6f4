/*
 * Finds the file with a chat's history, and decides whether a chat may be shown. The id alone
 * settles some cases; for the rest, clues are copied from the core's state under the lock, and the
 * files are then searched without it. `chat_view_allowed` goes by the state first and falls back
 * on that search only for a chat that the state does not know.
 */
#include "core/chats/chat_files.h"

#include "base/utility.h"
#include "core/agent_files/antigravity/locations.h"
#include "core/agent_files/chat_id.h"
#include "core/agent_files/claude/locations.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/codex/threads.h"
#include "core/sessions/runtime.h"
#include "core/state/chat_filter.h"

namespace pelko::chats {
namespace {

/// What the core's state tells about where a chat's history is.
struct Clues {
    // Empty when the chat has no session record, and then every agent is tried.
    std::optional<AgentKind> agent;
    std::string cwd;
    std::optional<std::string> transcript;
    std::optional<Path> account_folder;  ///< Of the Claude account that the chat runs under.
};

// Returns copies, so the caller can drop the lock before it goes to the disk.
Clues clues_about(const CoreState& state, std::string_view chat_id) {
    Clues clues;
    // Without a record, a chat is its newest transcript, as the chat list has it, even one that
    // Pelko started in another folder.
    if (const auto* owned = lookup(state.owned.claude, chat_id)) {
        clues.account_folder = owned->claude_config_dir;
    }
    if (const auto* record = state.store.sessions.find(chat_id)) {
        clues.agent = record->session.agent;
        clues.cwd = record->session.cwd;
        clues.transcript = record->transcript;
    }
    return clues;
}

// Takes the clues by value, since it may add the catalog's transcript to them.
std::optional<Path> find_claude_transcript(Core& core, std::string_view chat_id, Clues clues) {
    if (clues.cwd.empty() && !clues.transcript) {
        // Spares the search through every project's folder.
        if (const auto chat = core.sessions->catalog.find(chat_id)) clues.transcript = chat->path;
    }
    return claude_files::find_claude_transcript(core.config.claude_home, clues.account_folder,
                                                clues.cwd, chat_id, clues.transcript);
}

/// Nothing when the state does not know the chat.
std::optional<bool> is_known_chat_allowed(const Core& core, const CoreState& state,
                                          std::string_view chat_id) {
    // The first source that knows the chat decides. Records and archived chats go through the full
    // filter; for Pelko's own runs only the agent counts.
    if (const auto* record = state.store.sessions.find(chat_id)) {
        return chat_filtered(core, state, chat_id, record->session.agent);
    }
    if (const auto* archived = state.store.archived.find(chat_id)) {
        return chat_filtered(core, state, chat_id, archived->agent);
    }
    if (const auto* owned = state.owned.find(chat_id)) return core.config.serves(owned->agent);
    if (state.owned.codex_thread_ids.contains(chat_id)) return core.config.serves(AgentKind::Codex);
    return std::nullopt;
}

}  // namespace

std::optional<HistoryFile> chat_thread_path(Core& core, std::string_view chat_id) {
    using enum AgentKind;
    // Comes first, so that an id that is no valid chat id never reaches the file lookups.
    if (!agent_files::is_valid_chat_id(chat_id) || is_agy_cli_id(chat_id)) return std::nullopt;
    // The prefix already tells the agent, so a missing file ends the search instead of leading on
    // to the others.
    if (chat_id.starts_with(claude_files::child_chat_prefix)) {
        const auto path =
            claude_files::claude_child_transcript_path(core.config.claude_home, chat_id);
        return path ? std::optional(HistoryFile{Claude, *path}) : std::nullopt;
    }

    const auto clues = clues_about(core.lock(), chat_id);
    // With no known agent this holds for each. With Codex known, `may_be(Claude)` compares Codex
    // with Claude and is false.
    const auto may_be = [&](AgentKind agent) { return clues.agent.value_or(agent) == agent; };
    // A known agent settles the question, and the stored conversations are asked only without one.
    if (clues.agent ? clues.agent == Antigravity
                    : antigravity::is_stored_conversation(core.config, chat_id)) {
        return {{Antigravity, antigravity_files::antigravity_transcript_paths(
                                  core.config.gemini_home, chat_id)}};
    }
    // A chat known as Claude's whose transcript is not found ends with nothing, as the Codex
    // branch is closed to it.
    if (may_be(Claude)) {
        if (auto path = find_claude_transcript(core, chat_id, clues)) return {{Claude, *path}};
    }
    if (may_be(Codex)) {
        if (auto path = codex::codex_rollout_path(core, chat_id, clues.transcript)) {
            return {{Codex, *path}};
        }
    }
    return std::nullopt;
}

bool chat_view_allowed(Core& core, std::string_view chat_id) {
    if (!core.config.agents) return true;
    // Tests whether the chat is known, not whether it is allowed: a known chat that is refused
    // returns false here. The lock is released once the answer is there, which matters because
    // `chat_thread_path` takes it again.
    if (const auto allowed = is_known_chat_allowed(core, core.lock(), chat_id)) return *allowed;
    if (!core.config.watch) return false;
    const auto file = chat_thread_path(core, chat_id);
    return file && core.config.serves(file->agent);
}

}  // namespace pelko::chats
