#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/agent.h"

/// Who runs an agent session: a person, or another agent. Judged from the processes above it and
/// from its environment.
namespace pelko::sessions {

struct Ancestor {
    std::uint32_t pid = 0;
    std::string comm;  ///< The program's path, or its short name.
    bool operator==(const Ancestor&) const = default;
};

/// What the agents' variables in the hook program's environment gave away.
struct HookEnv {
    bool claude_code = false;
    bool claude_attended = false;
    bool claude_unattended = false;
    bool codex_thread = false;
    bool codex_other_thread = false;
    bool codex_sandbox = false;
    bool antigravity_agent = false;
    bool antigravity_conversation = false;
    bool operator==(const HookEnv&) const = default;
};

struct HookOrigin {
    std::vector<Ancestor> ancestors;  ///< The nearest first.
    HookEnv env;
    bool codex_exec = false;
    bool codex_interactive = false;
    bool claude_print = false;
    bool operator==(const HookOrigin&) const = default;
};

/// Whether a person is watching the session.
enum class Attendance { Attended, Unattended, Unknown };

Attendance claude_attendance(const HookOrigin& origin);

/// What stands above the agent's own process.
enum class ProcessOrigin {
    Claude,
    Codex,
    Antigravity,
    OtherApp,  ///< No agent, but some application.
    NoRunner,  ///< Nothing that we know.
    NoChain,   ///< The agent's own process was not found.
};

ProcessOrigin process_origin_kind(AgentKind agent, std::span<const Ancestor> ancestors);

/// The agent's own process among the nearest of its hook's ancestors; nothing when none is there.
std::optional<Ancestor> agent_own_process(AgentKind agent, std::span<const Ancestor> ancestors);

/// The agent that a chain names, if it names one.
std::optional<AgentKind> runner_of(ProcessOrigin origin);

struct OriginVerdict {
    AgentKind runner = AgentKind::Claude;
    std::vector<std::string> evidence;  ///< Short words for the log, such as "chain:codex".
    bool operator==(const OriginVerdict&) const = default;
};

/// The agent that runs a session of `agent`; nothing when it looks like the user's own.
std::optional<OriginVerdict> hook_origin_kind(AgentKind agent, const HookOrigin& origin,
                                              Attendance attendance);

/// The origin without the process `pid` and all above it. Callers cut at Pelko's own process, so
/// that whoever started Pelko is not taken for the runner of the sessions that Pelko starts.
HookOrigin hook_origin_with_pid(HookOrigin origin, std::uint32_t pid);

bool is_antigravity_path(std::string_view path);

/// The application bundle that a program lies in, ".app" included.
std::optional<std::string> app_bundle_of(std::string_view path);

/// The data folder of the Claude desktop application whose own Claude Code this program is.
std::optional<std::string> claude_app_support_path(std::string_view path);

}  // namespace pelko::sessions
