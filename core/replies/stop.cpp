/*
 * Finds the chat's agent in the session store and passes the stop to that agent's own code.
 * Stopping, letting go of the notes and publishing happen under one hold of the lock.
 */
#include "core/replies/stop.h"

#include "core/agents/antigravity/chats.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/replies.h"
#include "core/chats/chat_files.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/live_sessions.h"

namespace pelko::replies {
namespace {

constexpr auto session_gone_text = "That session is gone.";

Result<void> stop_claude_chat(Core& core, CoreState& state, const std::string& chat_id) {
    // Without a process of its own, the chat is stopped through its session's turn, and that
    // call's result, a failure included, goes back to the caller.
    if (claude::own_process(state, chat_id) == claude::OwnProcess::None) {
        return sessions::stop_chat_turn(state, chat_id, wall_now());
    }
    claude::stop_own_process(core, state, chat_id);
    return {};
}

Result<void> stop_agent(Core& core, CoreState& state, const std::string& chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record) return fail(session_gone_text);
    switch (record->session.agent) {
        case AgentKind::Claude:
            return stop_claude_chat(core, state, chat_id);
        case AgentKind::Codex:
            return codex::stop_codex_chat(core, state, chat_id);
        case AgentKind::Antigravity:
            return antigravity::stop_turn(state, chat_id);
    }
    // Each known agent returns above. A new kind of agent needs its own case, as reaching this
    // line is undefined behaviour.
    std::unreachable();
}

}  // namespace

Result<void> core_stop_session(Core& core, std::string_view chat_id) {
    // This check can block, so it runs before the lock is taken.
    if (!run_blocking([&] { return chats::chat_view_allowed(core, chat_id); })) {
        return fail("This chat is not enabled on the host.");
    }
    auto state = core.lock();
    // When the stop fails, TRY returns here: the notes are not released and nothing is published.
    TRY(stop_agent(core, state, std::string(chat_id)));
    sessions::release_session_notes(state, chat_id);
    publish_core_change(core, state);
    return {};
}

}  // namespace pelko::replies
