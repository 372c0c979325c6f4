#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/records/agent.h"
#include "core/sessions/origin.h"
#include "core/state/core.h"
#include "platform/processes.h"

/// Agents that went on after a held hook of theirs took the answer.
namespace pelko::sessions {

/// The agent's own process above the hook program `hook`, found as the origin judgement finds it,
/// but among the processes that the system names above the hook, not those that the hook tells
/// of. Asked while the hook waits for its answer, the agent waits for the hook and so cannot have
/// ended yet. Nothing when no such process stands there. Reads files.
std::optional<platform::RunningProcess> agent_above_hook(AgentKind agent, std::uint32_t hook);

/// The agent's own process among the ancestors that a hook told of, which it saw as it began,
/// held, while it still runs that program under the parent that the hook told of. Then the hook is
/// no late one of an agent that has ended, even when it has gone too by the time that the system
/// is asked what stands above it. Nothing when no such process runs. Reads files.
std::optional<platform::RunningProcess> told_agent(AgentKind agent, std::span<const Ancestor> told);

/// The held hook took its answer, and its agent goes on with the chat, which is at work until a
/// later event of the agent says otherwise. Follows the agent's process until it ends, at once if
/// it has ended already: then what its hooks wrote it and it did not take comes back, and a chat
/// that no other process runs, that is still at work and waits for nothing, goes idle, giving back
/// a reply that the agent was to ask for. Runs as a task.
void follow_answered_agent(Core& core, std::string chat_id, platform::RunningProcess agent);

/// A hook of the chat, which is at work, was answered at once, and `agent` is the process above
/// it. Words left for the agent's next step then have it followed as an answered agent is, so
/// that they come back should it end before it takes them; until then it is only kept. Under the
/// lock.
void keep_agent_of_chat(Core& core, CoreState& state, std::string_view chat_id,
                        platform::RunningProcess agent);

/// Whether the process of the chat's agent is kept already, and still runs: then a further hook of
/// the chat need not look for it again. Under the lock.
bool knows_agent_of_chat(const CoreState& state, std::string_view chat_id);

/// Whether the process kept for the chat's agent has ended, or the chat's agent was seen to end,
/// whatever other process runs the chat. Under the lock.
bool kept_agent_of_chat_ended(const CoreState& state, std::string_view chat_id);

/// The same, when no other process that its hooks told of runs the chat either: then no agent that
/// Pelko knew of runs it any more. Under the lock.
bool agent_of_chat_ended(const CoreState& state, std::string_view chat_id);

/// The chat's agent has gone without a word, and nothing runs the chat: it goes idle unless it
/// waits for a request, and every word that still waited for the agent comes back. True when the
/// chat changed. Under the lock.
bool settle_chat_of_ended_agent(CoreState& state, std::string_view chat_id);

/// Nothing runs the Claude Code chat any more, so a reply to it starts Claude Code again on it, as
/// it does once the scan of running sessions finds the process gone. A chat that Pelko drives is
/// left to its own process. Under the lock.
void close_ended_claude_chat(CoreState& state, std::string_view chat_id);

/// Lets go of the process kept for the chat, whose agent no longer works on a step. Under the lock.
void let_go_of_agent_of_chat(CoreState& state, std::string_view chat_id);

/// The chat's session ended in its process `ended`, which may run on with another chat, as
/// `/clear` takes it on: the process kept for the chat goes if it is that one, or has ended. One
/// that another process of the chat's is, such as a second terminal's, stays, as does what is kept
/// of `ended` for another chat. Nothing tells which process ended when its hook could not. Under
/// the lock.
void let_go_of_ended_run_of_chat(CoreState& state, std::string_view chat_id,
                                 std::optional<std::uint32_t> ended);

/// Words were left for the next step of the chat's agent: follows the process kept for it, unless
/// it is followed already. Under the lock.
void follow_agent_of_waiting_words(Core& core, CoreState& state, std::string_view chat_id);

}  // namespace pelko::sessions
