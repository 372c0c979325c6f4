#pragma once

#include <set>

#include "base/paths.h"
#include "base/time.h"
#include "core/agent_files/agent_app.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/sessions/hook_state.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/words.h"
#include "core/store/ids.h"
#include "platform/processes.h"

namespace pelko::sessions {

/// What the core keeps of live sessions beside their records. By chat id, unless it says otherwise.
struct State {
    ById<HookState> hooks;
    /// By the id of the card that shows the request.
    ById<OpenRequest> open_requests;
    /// The latest calls that Claude Code's hooks told have ended. Claude Code writes their results
    /// to the transcript only after those hooks, so for a moment only this tells that they ran.
    ById<std::vector<claude_files::CallResult>> ended_calls;
    /// What the user wrote, in the answers of hooks that have yet to tell whether they read them.
    Words words;

    /// What the running-session file of each Claude Code session last said.
    ById<SessionState> file_states;
    /// Those of them that the Claude desktop application merely holds open. They take no reply.
    IdSet spare;
    /// The chat of each Claude Code process that Pelko ran, by process id, while its file lingers.
    std::map<std::uint32_t, std::string> own_processes;
    /// The chats that an agent went on with after a held hook of its took an answer, by the
    /// agent's process id, until that process ends.
    std::map<std::uint32_t, IdSet> answered_agents;
    /// The agent's process above a hook of each chat at work that was answered at once, until
    /// words for that agent's next step have it followed or the chat's session ends in it; a later
    /// hook looks for it again once it has ended.
    ById<platform::RunningProcess> hook_agents;
    /// The processes of the agent's that run each chat, as its hooks told of them, held until they
    /// end: `claude --resume` in a second terminal runs the chat in a second process beside the
    /// first (`core/sessions/chat_runs.h`).
    ById<std::vector<platform::RunningProcess>> runs;
    /// The processes among `runs` whose turn has begun and not ended, by chat: while one of them
    /// works, the end of another's turn is not the end of the chat's.
    ById<std::set<std::uint32_t>> working_runs;
    /// The chats whose turn ended in one of their processes while another was at work: the chat's
    /// turn is over once none of them works on it, also where the other goes in the midst of its
    /// own.
    IdSet turns_ended_aside;
    /// The chats whose SessionEnd left them to processes that still ran them, each followed until
    /// the last of its processes has ended: then its session has ended.
    IdSet chats_left_to_runs;
    /// The chats whose kept agent was seen to end after its process was let go for another's,
    /// whose followed agent ended at work, or whose waiting Stop hook went as its agent ended: no
    /// agent that Pelko knew of runs them any more, until a hook of theirs speaks again.
    IdSet ended_hook_agents;
    /// Counts the drafts that went from a card that left to the one that took its place. Each is
    /// saved at once, as the record of words is: the journal of brought cards would add the card
    /// that took the draft, and keep in the state file the one that it came from.
    std::uint64_t drafts_moved = 0;

    /// The application that shows the chat.
    ById<agent_files::AgentAppEntry> agent_apps;
    /// When each chat of the Claude desktop application was last seen running.
    ById<Instant> desktop_running;
    /// The data folders that running copies of that application gave away.
    std::set<Path> desktop_folders;
};

}  // namespace pelko::sessions
