/*
 * Translates between Pelko's chat ids and Codex's thread ids, and joins the threads that Codex
 * lists with the state of their turns. `codex_thread_ids` holds the threads of chats with an id of
 * their own; any other chat id is itself the thread id. Functions that take `Core` lock only for
 * these lookups and read Codex's files outside the lock, so they must be called without it. Those
 * that take `CoreState` rely on the caller's lock.
 */
#include "core/agents/codex/threads.h"

#include <algorithm>
#include <ranges>

#include "base/data_file.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agents/codex/runtime.h"
#include "core/agents/codex/state.h"
#include "core/messages/prose.h"
#include "core/state/prompts_given.h"
#include "core/state/session_records.h"
#include "platform/processes.h"

namespace pelko::codex {

using namespace codex_files;

bool is_codex_chat(const CoreState& state, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    return state.codex->live.contains(chat_id) ||
           (record && record->session.agent == AgentKind::Codex);
}

// False as long as no hook has spoken for the chat, since the kind is known only from its hook
// state.
bool is_exec_run(const CoreState& state, std::string_view chat_id) {
    const auto* hook = lookup(state.codex->hooks, chat_id);
    return hook && hook->kind == codex_files::ThreadKind::Exec;
}

bool takes_prompts_of_others(const CoreState& state, std::string_view chat_id) {
    const auto* hook = lookup(state.codex->hooks, chat_id);
    return state.owned.codex_thread_ids.contains(chat_id) ||
           (hook && hook->kind == ThreadKind::Desktop);
}

void note_prompt_given(CoreState& state, std::string_view chat_id, std::string_view text,
                       std::vector<sessions::Words::Id> words) {
    note_given_prompt(state, state.codex->given_prompts, chat_id, text, std::move(words));
    // Codex may write it down before it answers: a kill meanwhile must not lose it.
    ++state.codex->prompts_noted;
}

void forget_prompts_given(CoreState& state, std::string_view chat_id,
                          std::span<const sessions::Words::Id> words) {
    forget_prompts_carrying(state.codex->given_prompts, chat_id, words);
}

std::vector<agent_files::PromptGiven> prompts_given(const CoreState& state,
                                                    std::string_view chat_id) {
    return prompts_of_chat(state.codex->given_prompts, chat_id);
}

std::uint64_t prompts_given_changes(const CoreState& state) {
    return state.codex->prompts_noted;
}

void save_prompts_given(const CoreState& state, Persisted& saved) {
    save_given_prompts(state.codex->given_prompts, saved.codex_prompts_given);
}

void restore_prompts_given(CoreState& state,
                           Persisted::ByChat<std::vector<PersistedGivenPrompt>> saved,
                           Timestamp now) {
    restore_given_prompts(state, state.codex->given_prompts, std::move(saved), now);
}

std::string thread_id_of(const CoreState& state, std::string_view chat_id) {
    const auto* thread_id = lookup(state.owned.codex_thread_ids, chat_id);
    // The fallback makes this total: a chat without an entry gets its own id back, not an error.
    return thread_id ? *thread_id : std::string(chat_id);
}

std::string canonical_session_id(const CoreState& state, std::string_view thread_id) {
    std::string_view best = thread_id;
    // Ranks compare as pairs, so a running app-server outweighs a stored record: (true, false)
    // beats (false, true).
    std::pair best_rank(false, false);
    for (const auto& [chat_id, its_thread] : state.owned.codex_thread_ids) {
        if (its_thread != thread_id) continue;
        const std::pair rank(state.codex->live.contains(chat_id),
                             state.store.sessions.contains(chat_id));
        // Only a strictly lower rank is passed over. On a tie the later entry in the map wins, and
        // even a chat with neither mark replaces the bare thread id.
        if (rank < best_rank) continue;
        best = chat_id;
        best_rank = rank;
    }
    return std::string(best);
}

void save_codex_thread_ids(Core& core) {
    core.tasks.spawn_blocking("codex thread ids", [&core] {
        // Held across both the copy and the write. Otherwise a save with an older copy could write
        // last and undo a newer one.
        std::lock_guard lock(core.codex->thread_ids_file);
        // A copy, and the core lock goes with the end of this statement, so the slow write does
        // not hold up the core.
        const auto thread_ids = core.lock()->owned.codex_thread_ids;
        write_file_atomic(core.config.codex_threads_file(), json::to_pretty_text(thread_ids));
    });
}

// Gives one status per rollout, in the order given. A rollout that reads as running counts as such
// only if a process holds the file open, because a process that died leaves its last turn
// unfinished there.
std::vector<codex_files::TurnStatus> codex_turn_statuses(std::span<const Path> rollouts) {
    std::vector<codex_files::TurnStatus> turns;
    std::vector<Path> running;
    for (const Path& rollout : rollouts) {
        turns.push_back(codex_rollout_turn_active(rollout));
        if (turns.back().is_running) running.push_back(rollout);
    }
    if (running.empty()) return turns;
    // The processes are looked at once, for the few rollouts that need it.
    const auto held = platform::files_held_open(running);
    size_t next = 0;
    for (auto& turn : turns) {
        // `held` has entries only for the rollouts that looked running, so `next` moves on for
        // those alone. With the first and third of three running, `held[0]` goes to the first and
        // `held[1]` to the third.
        if (turn.is_running) turn.is_running = held[next++];
    }
    return turns;
}

std::vector<ListedThread> codex_threads_with_state(Core& core, size_t limit) {
    std::vector<ListedThread> threads;
    std::vector<Path> rollouts;
    for (auto& thread : read_codex_threads(core.config.codex_home, limit, ThreadList::Live)) {
        // The path is copied before the next line moves the thread away. Both lists grow together,
        // so an index means the same thread in each, and in the statuses below.
        rollouts.push_back(thread.rollout_path);
        threads.push_back({.thread = std::move(thread)});
    }
    const auto turns = codex_turn_statuses(rollouts);
    for (size_t index = 0; index < threads.size(); ++index) threads[index].turn = turns[index];
    // Locked only after the files and processes have been read, and once for all the threads, so
    // that their ids come from one state.
    const auto state = core.lock();
    for (auto& listed : threads) listed.chat_id = canonical_session_id(state, listed.thread.id);
    return threads;
}

std::optional<ListedThread> find_codex_thread(Core& core, std::string_view chat_id) {
    const auto thread_id = thread_id_of(core.lock(), chat_id);
    const auto thread = read_codex_thread(core.config.codex_home, thread_id);
    if (!thread) return std::nullopt;
    const auto turn = codex_turn_statuses(std::span(&thread->rollout_path, 1)).front();
    // Keeps the id that the caller asked with, without looking for a better chat on the same
    // thread. One path gives exactly one status, so `front` is valid.
    return ListedThread{std::string(chat_id), *thread, turn};
}

std::optional<Path> codex_rollout_path(Core& core, std::string_view chat_id,
                                       const std::optional<Path>& known) {
    // A known path that still exists spares both the lock and the search; one whose file has gone
    // is looked for again by thread id.
    if (known && files::is_file(*known)) return known;
    const auto thread_id = thread_id_of(core.lock(), chat_id);
    return find_rollout(core.config.codex_home, thread_id);
}

SessionRecord session_record_from_entry(const ListedThread& listed) {
    // A time that cannot be parsed becomes the present, so the new record still has a start and a
    // last activity.
    const auto updated = parse_rfc3339(listed.thread.updated_at).value_or(wall_now());
    auto record = new_session_record({
        .id = listed.chat_id,
        .agent = AgentKind::Codex,
        .cwd = listed.thread.cwd,
        .state = listed.state(),
        .since = updated,
        .transcript = text::non_empty(listed.thread.rollout_path.native()),
    });
    record.title = text::non_empty(listed.thread.title);
    record.active_at = updated;
    record.session.can_reply = record.replyable = true;
    record.closed = listed.is_over();
    return record;
}

}  // namespace pelko::codex
