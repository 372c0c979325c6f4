/*
 * Forgets chats that Pelko started once nothing refers to them and they are either long unused or
 * without history. Each agent's share goes through the same pass: candidates are copied under the
 * lock, their files are looked up without it, and they are checked again under the lock before
 * being erased.
 */
#include "base/files.h"
#include "base/utility.h"
#include "core/agents/antigravity/cli/history.h"
#include "core/agents/codex/threads.h"
#include "core/chats/chat_files.h"
#include "core/chats/refresh.h"
#include "core/chats/state.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"

namespace pelko::chats {
namespace {

/// One agent's share of the chats that Pelko started.
struct OwnRuns {
    // Picks the agent's map by member pointer, so that the same entry serves the first reading and
    // the later erasure in the live state.
    ById<PersistedOwnedOpts> OwnedChats::*options;
    bool (&is_referenced)(const CoreState&, std::string_view chat_id);
    bool (&has_history)(Core&, std::string_view chat_id);
};

bool has_agent_history(Core& core, std::string_view chat_id) {
    return chat_thread_path(core, chat_id).has_value();
}

bool has_saved_history(Core& core, std::string_view chat_id) {
    const auto file =
        files::status(antigravity::agy_cli_history_path(core.config.data_home, chat_id));
    // Only a file known to be absent counts as no history; another error, such as a denied read,
    // keeps the chat.
    return file || !file.error().is_not_found();
}

void prune(Core& core, const OwnRuns& runs) {
    auto before = core.lock();
    auto over = before->owned.*runs.options;
    std::erase_if(over, [&](const auto& run) { return runs.is_referenced(before, run.first); });
    before.unlock();

    const auto now = wall_now();
    // Drops from the candidates what is to stay: runs used recently enough that still have
    // history. Age is tested first, which spares long unused runs the file lookup.
    std::erase_if(over, [&](const auto& run) {
        return !sessions::is_long_unused(run.second, now) && runs.has_history(core, run.first);
    });

    const auto state = core.lock();
    for (const auto& [chat_id, as_read] : over) {
        const auto* options = lookup(state->owned.*runs.options, chat_id);
        // While the lock was free the chat may have been removed, started with other options or
        // referred to again; in each case it is left alone.
        if (!options || *options != as_read || runs.is_referenced(state, chat_id)) continue;
        (state->owned.*runs.options).erase(chat_id);
        state->store.sessions.erase(chat_id);
        state->sessions->hooks.erase(chat_id);
        state->chat_views->page_links.erase(chat_id);
        if (state->owned.codex_thread_ids.erase(chat_id)) codex::save_codex_thread_ids(core);
        publish_core_change(core, state);
    }
}

}  // namespace

void prune_owned_runs(Core& core) {
    prune(core, {&OwnedChats::agy_cli, sessions::session_still_referenced, has_saved_history});
    if (!core.config.watches(AgentKind::Claude)) return;
    prune(core, {&OwnedChats::claude, sessions::own_run_still_referenced, has_agent_history});
    prune(core, {&OwnedChats::codex, sessions::own_run_still_referenced, has_agent_history});
}

}  // namespace pelko::chats
