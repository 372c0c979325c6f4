/*
 * Rebuilds the record of a chat that the store lacks, from the first source that yields one: a
 * Claude transcript, a Codex thread, then the options kept for the chat. The sources are read
 * without holding the core lock throughout, and the store is asked again under the lock before the
 * insertion. A record that appeared in the meantime therefore stays as it is.
 */
#include "core/chats/reconcile.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/locations.h"
#include "core/agent_files/claude/running_sessions.h"
#include "core/agents/codex/threads.h"
#include "core/chats/chat_files.h"
#include "core/sessions/runtime.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"

namespace pelko::chats {
namespace {

std::optional<SessionRecord> record_from_transcript(Core& core, const std::string& chat_id,
                                                    const Path& path) {
    const auto transcript = core.sessions->catalog.session_transcript_scan(path);
    if (!transcript || transcript->cwd.empty()) return std::nullopt;

    auto running = claude_files::read_sessions_file(core.config.claude_home);
    // Copied, so that the filter below runs without the core lock.
    const auto own_processes = core.lock()->sessions->own_processes;
    // What remains are the sessions of this chat that run outside Pelko's own processes. A session
    // without a pid cannot be matched to one and stays. If none remains, the record is idle and
    // closed.
    std::erase_if(running, [&](const claude_files::RunningSession& session) {
        return session.id != chat_id || (session.pid && own_processes.contains(*session.pid));
    });
    auto record =
        new_session_record({.id = chat_id,
                            .cwd = transcript->cwd,
                            .state = running.empty() ? SessionState::Idle : running[0].state,
                            .since = transcript->modified_at,
                            .transcript = path});
    record.title = text::non_empty(transcript->title);
    record.active_at = transcript->modified_at;
    record.closed = running.empty();
    return record;
}

std::optional<SessionRecord> record_from_own_options(Core& core, const std::string& chat_id) {
    auto state = core.lock();
    const auto* options = state->owned.find(chat_id);
    if (!options || options->cwd.empty() || is_agy_cli_id(chat_id)) return std::nullopt;
    // `options` points into the locked state, so what is needed from it is copied before
    // unlocking.
    NewSession session{chat_id, options->agent, options->cwd, SessionState::Idle, wall_now()};
    state.unlock();

    auto record = new_session_record(std::move(session));
    record.closed = record.replyable = true;
    return record;
}

std::optional<SessionRecord> rebuilt_record(Core& core, const std::string& chat_id) {
    // A sub-agent has a transcript to read, but no session that could be resumed.
    if (chat_id.starts_with(claude_files::child_chat_prefix)) return std::nullopt;
    const auto file = chat_thread_path(core, chat_id);
    if (file && file->agent == AgentKind::Claude) {
        // A transcript that cannot be scanned or names no folder is not the end: the search goes
        // on with the sources below.
        if (auto record = record_from_transcript(core, chat_id, file->path)) return record;
    }
    if (const auto thread = codex::find_codex_thread(core, chat_id)) {
        return codex::session_record_from_entry(*thread);
    }
    return record_from_own_options(core, chat_id);
}

}  // namespace

bool reconcile_session_record(Core& core, std::string_view chat_id) {
    auto record = rebuilt_record(core, std::string(chat_id));
    const auto state = core.lock();
    // Checked only now because the lock was free during the rebuilding. The existing record is
    // kept and the rebuilt one dropped, yet the answer is true.
    if (state->store.sessions.contains(chat_id)) return true;
    if (record) upsert_session_record(state->store, *std::move(record));
    return record.has_value();
}

void restore_pinned_records(Core& core) {
    auto state = core.lock();
    // A copy of the pins, because reconcile_session_record takes the core lock itself and must be
    // called without it.
    auto missing = state->store.pins;
    std::erase_if(missing, [&](const auto& id) { return state->store.sessions.contains(id); });
    state.unlock();
    for (const auto& chat_id : missing) reconcile_session_record(core, chat_id);
}

}  // namespace pelko::chats
