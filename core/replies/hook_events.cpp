#include "core/replies/hook_events.h"

#include "base/json/codec.h"
#include "core/agents/antigravity/editor/sweep.h"
#include "core/agents/claude/hook_events.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/hook_events.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/state.h"
#include "core/store/sessions.h"

namespace pelko::replies {
namespace {

/// A host has no Antigravity editor, and may leave the chats that it did not start alone.
bool takes_hooks_of(const CoreConfig& config, AgentKind agent) {
    return !config.agents || (config.watches(agent) && agent != AgentKind::Antigravity);
}

/// Whether the chat's agent is at work in a process that Pelko does not run, and so is followed by
/// no road of Pelko's own.
bool works_on_its_own(const CoreState& state, AgentKind agent, std::string_view chat_id) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->app_driven || record->session.agent != agent ||
        record->session.state != SessionState::Working) {
        return false;
    }
    switch (agent) {
        case AgentKind::Claude:
            return claude::own_process(state, chat_id) == claude::OwnProcess::None;
        case AgentKind::Codex:
            return !state.codex->live.contains(chat_id);
        case AgentKind::Antigravity:
            return false;
    }
    std::unreachable();
}

/// A hook of a chat speaks while words that earlier hooks wrote its agent wait at `Written`: the
/// agent has gone on past those answers, so it took them, or those written to the process that runs
/// the hook, of a chat that runs in several. The end of its session tells nothing of that. Takes
/// the lock.
void note_agent_went_on(Core& core, AgentKind agent, const sessions::HookCall& call) {
    const auto& event = call.event;
    const auto session_id = event["session_id"].string_or();
    if (agent == AgentKind::Antigravity || session_id.empty() ||
        event["hook_event_name"].string_or() == "SessionEnd") {
        return;
    }
    auto state = core.lock();
    const auto chat_id = agent == AgentKind::Codex ? codex::canonical_session_id(state, session_id)
                                                   : std::string(session_id);
    const auto run = sessions::agent_own_process(agent, call.origin.ancestors);
    const auto process = run ? std::optional(sessions::AgentProcess{run->pid}) : std::nullopt;
    if (!state->sessions->words.taken_up(chat_id, process)) return;
    // Gone from the state file before the agent goes on, so that a kill gives nothing back.
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
}

}  // namespace

void keep_agent_of_hook(Core& core, std::string_view agent, std::string_view session_id,
                        const std::function<std::optional<platform::RunningProcess>()>& find_agent,
                        std::span<const sessions::Ancestor> told_ancestors) {
    const auto kind = json::from_name<AgentKind>(agent);
    if (!kind || *kind == AgentKind::Antigravity || session_id.empty()) return;
    std::string chat_id;
    {
        auto state = core.lock();
        chat_id = *kind == AgentKind::Codex ? codex::canonical_session_id(state, session_id)
                                            : std::string(session_id);
        if (!works_on_its_own(state, *kind, chat_id)) {
            return sessions::let_go_of_agent_of_chat(state, chat_id);
        }
        // Words may have been left for its next step since, by any road.
        if (sessions::knows_agent_of_chat(state, chat_id)) {
            return sessions::follow_agent_of_waiting_words(core, state, chat_id);
        }
    }
    // The processes above the hook are read without the lock.
    auto process = find_agent();
    // A hook that gave up waiting for its answer, as one does on a busy computer, has gone by now,
    // and what stood above it with it: the agent that it told of tells whether it still runs.
    auto told = process ? std::nullopt : sessions::told_agent(*kind, told_ancestors);
    auto state = core.lock();
    if (!works_on_its_own(state, *kind, chat_id)) return;
    if (process) return sessions::keep_agent_of_chat(core, state, chat_id, *std::move(process));
    if (!sessions::kept_agent_of_chat_ended(state, chat_id)) return;
    // A new run of the chat, begun after its last agent ended, speaks: that end tells no more, and
    // the new run is kept in its place, so that words left for its next step follow it should it
    // end without a further word.
    if (told) return sessions::keep_agent_of_chat(core, state, chat_id, *std::move(told));
    // A hook whose agent stands above it no more, of a chat whose agent was seen to end: one that
    // the agent ran before it was killed, heard only now, on a busy computer. It set the chat to
    // work, but nothing runs it, and no later event would say so; unless another process, such as
    // a second terminal, runs it still.
    if (!sessions::agent_of_chat_ended(state, chat_id)) return;
    if (sessions::settle_chat_of_ended_agent(state, chat_id)) {
        publish_core_change(core, state);
        state.unlock();
        flush_persist_now(core);
    }
}

sessions::HookOutcome handle_hook_event(Core& core, const sessions::HookCall& call) {
    const auto agent = json::from_name<AgentKind>(call.agent);
    if (!agent || !takes_hooks_of(core.config, *agent)) return sessions::HookReply();
    note_agent_went_on(core, *agent, call);
    switch (*agent) {
        case AgentKind::Claude:
            return claude::handle_claude_hook_event(core, call);
        case AgentKind::Codex:
            return codex::handle_codex_hook_event(core, call);
        case AgentKind::Antigravity:
            antigravity::request_sweep(core);
            return sessions::HookReply();
    }
    std::unreachable();
}

}  // namespace pelko::replies
