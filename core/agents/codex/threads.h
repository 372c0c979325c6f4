#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_files/codex/threads.h"
#include "core/agent_files/thread_items.h"
#include "core/records/persisted.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// Which of Codex's threads is which of Pelko's chats.
namespace pelko::codex {

bool is_codex_chat(const CoreState& state, std::string_view chat_id);

/// Whether the chat's hooks tell of a run of `codex exec`, which runs one turn and ends, and so
/// takes no message from Codex's queue.
bool is_exec_run(const CoreState& state, std::string_view chat_id);

/// Whether a new prompt in the chat may come from Pelko or from Codex's desktop application, and so
/// does not show that the user has seen its cards.
bool takes_prompts_of_others(const CoreState& state, std::string_view chat_id);

/// Pelko gives the chat's thread `text` to say as the user's, carrying those entries of the user's
/// words. Under the lock.
void note_prompt_given(CoreState& state, std::string_view chat_id, std::string_view text,
                       std::vector<sessions::Words::Id> words = {});
/// Codex did not take the prompts that carried any of `words`, which the user has back. Under the
/// lock.
void forget_prompts_given(CoreState& state, std::string_view chat_id,
                          std::span<const sessions::Words::Id> words);
/// The prompts that Pelko gave the chat's thread that it may still tell from typing, the newest
/// last. Under the lock.
std::vector<agent_files::PromptGiven> prompts_given(const CoreState& state,
                                                    std::string_view chat_id);
/// Counts the prompts noted as given, for the state file to be saved at once after each.
std::uint64_t prompts_given_changes(const CoreState& state);
/// Adds the prompts given to the chats' threads in the last 30 days, which a restart must still
/// know for Pelko's. Under the lock.
void save_prompts_given(const CoreState& state, Persisted& saved);
/// Takes back those that a start found in the state file. Under the lock.
void restore_prompts_given(CoreState& state,
                           Persisted::ByChat<std::vector<PersistedGivenPrompt>> saved,
                           Timestamp now);

std::string thread_id_of(const CoreState& state, std::string_view chat_id);
/// The chat of a thread. Of several, one that runs comes first and one that is known second.
std::string canonical_session_id(const CoreState& state, std::string_view thread_id);

/// Has `codex-threads.json` written in the background.
void save_codex_thread_ids(Core& core);

struct ListedThread {
    std::string chat_id;
    codex_files::CodexThread thread;
    codex_files::TurnStatus turn;

    SessionState state() const {
        return turn.is_running ? SessionState::Working : SessionState::Idle;
    }
    /// A run of `codex exec` that has ended, so that no process is left to take a reply.
    bool is_over() const {
        return thread.kind == codex_files::ThreadKind::Exec && !turn.is_running;
    }
};

// The rest blocks, and is called without the core lock.

/// Whether a turn runs in each rollout: as its last record tells, while a Codex still holds the
/// file to write the turn's end. A Codex that was killed left its turn looking as if it still ran.
std::vector<codex_files::TurnStatus> codex_turn_statuses(std::span<const Path> rollouts);

/// The user's threads that are not archived, newest first.
std::vector<ListedThread> codex_threads_with_state(Core& core, size_t limit);
std::optional<ListedThread> find_codex_thread(Core& core, std::string_view chat_id);

std::optional<Path> codex_rollout_path(Core& core, std::string_view chat_id,
                                       const std::optional<Path>& known);

SessionRecord session_record_from_entry(const ListedThread& listed);

}  // namespace pelko::codex
