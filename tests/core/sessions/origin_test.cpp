/*
 * Checks how a hook's ancestor processes and environment are turned into the agent that runs a
 * session. Chains list the process nearest to the hook first. The agent's own process is found
 * near the start of the chain, and what stands above it then decides the origin. Environment flags
 * join in afterwards, depending on the chain's result and on whether somebody may be watching. The
 * last tests cover cutting a chain at a known process and finding an application folder in a path.
 */
#include "core/sessions/origin.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace pelko::sessions {
namespace {

constexpr auto terminal = "/Applications/Terminal.app/Contents/MacOS/Terminal";
// The file name is plain codex, as with an ordinary Codex, so only the folders tell the server
// apart. The rows below depend on that: two /usr/bin/codex in a row give Codex, while this path
// with one Codex above it gives NoRunner.
constexpr auto server = "/u/.codex/packages/app-server-daemon/releases/1.0/bin/codex";

// Builds ancestors from the nearest process outwards. The size is read before the element is
// added, so process ids run 10, 11, 12 and so on; the test that cuts a chain by process id counts
// on these numbers.
std::vector<Ancestor> chain(std::initializer_list<const char*> programs) {
    std::vector<Ancestor> ancestors;
    for (const auto* program : programs)
        ancestors.push_back({uint32_t(ancestors.size() + 10), program});
    return ancestors;
}

// The process that waits for the hook, and whose end the session's end follows.
TEST(Origin, TheAgentsOwnProcessIsTheOneThatRunsItsHook) {
    // The agent is still found in third place, behind a shell and a script host, but not in fourth
    // place behind three shells, where the result is empty.
    const std::tuple<AgentKind, std::vector<Ancestor>, std::optional<std::string>> cases[] = {
        {AgentKind::Claude, chain({"sh", "claude", "bash"}), "claude"},
        {AgentKind::Claude, chain({"sh", "node", "bash"}), "node"},
        // A launcher named as Claude Code that runs the agent's script host.
        {AgentKind::Claude, chain({"sh", "node", "/usr/bin/claude", "bash"}), "node"},
        {AgentKind::Claude, chain({"node", "sh", "claude"}), "claude"},
        {AgentKind::Codex, chain({"sh", "node", "codex"}), "codex"},
        {AgentKind::Claude, chain({"sh", "bash", "zsh", "claude"}), std::nullopt},
    };
    for (const auto& [agent, ancestors, own] : cases) {
        const auto found = agent_own_process(agent, ancestors);
        // Reduces a path to its file name. Without a slash, rfind gives npos, and adding 1 wraps
        // round to 0, so the whole name stays. An empty result passes through transform untouched
        // and can be compared with nullopt.
        const auto name = [](const Ancestor& process) {
            return process.comm.substr(process.comm.rfind('/') + 1);
        };
        EXPECT_EQ(found.transform(name), own) << ancestors.size() << " processes";
    }
    using enum ProcessOrigin;
    // The claude above node is the launcher of the same agent and must not count as a second
    // Claude Code that runs it. With codex above that launcher, the search goes on past it and
    // finds Codex.
    EXPECT_EQ(process_origin_kind(AgentKind::Claude, chain({"sh", "node", "claude", "bash"})),
              NoRunner);
    EXPECT_EQ(process_origin_kind(AgentKind::Claude, chain({"sh", "node", "claude", "codex"})),
              Codex);
}

TEST(Origin, TheNearestAgentAboveTheSessionRunsIt) {
    using enum ProcessOrigin;
    // NoChain means that the agent's own process was not found, NoRunner that nothing telling
    // stands above it. An agent higher up outweighs an application: with node, the terminal,
    // codex-x86 and claude, the terminal is passed over and codex-x86 wins as the nearer of the
    // two agents.
    const std::tuple<AgentKind, std::vector<Ancestor>, ProcessOrigin> cases[] = {
        {AgentKind::Claude, {}, NoChain},
        {AgentKind::Claude, chain({"sh", "sh", "sh", "claude", "codex"}), NoChain},
        {AgentKind::Claude, chain({"/bin/sh", "/usr/bin/claude"}), NoRunner},
        {AgentKind::Claude, chain({"sh", "claude", "-zsh", terminal}), OtherApp},
        {AgentKind::Claude, chain({"claude", "/A.app/Contents/B.framework/Helper"}), NoRunner},
        {AgentKind::Claude, chain({"node", terminal, "/bin/codex-x86", "claude"}), Codex},
        {AgentKind::Claude, chain({"node", "claude"}), NoRunner},
        {AgentKind::Codex, chain({"codex", "node", "bash", "/lib/claude-code/bin/claude.exe"}),
         Claude},
        {AgentKind::Codex, chain({"codex", "/home/u/.local/share/claude/versions/2.1.0"}), Claude},
        {AgentKind::Claude, chain({"claude", "/ANTIGRAVITY.app/bin/language_server_x"}),
         Antigravity},
        {AgentKind::Claude, chain({"claude", "language_server", "/u/.antigravity/ide"}),
         Antigravity},
        {AgentKind::Claude, chain({"claude", "/x/language_server", "/u/.antigravity/ide"}),
         NoRunner},
        // An agent's own layers: the interactive Codex and the background server that it started
        // to run its turns, Claude Code's background service and the terminal it keeps for a
        // session.
        {AgentKind::Codex, chain({"sh", server, "/x/codex", "node", "-bash"}), NoRunner},
        {AgentKind::Codex, chain({"sh", server, "codex", "node", "bash", "claude"}), Claude},
        {AgentKind::Codex, chain({"sh", server, "codex", "node", "bash", "codex"}), Codex},
        {AgentKind::Codex, chain({"sh", "/usr/bin/codex", "/usr/bin/codex"}), Codex},
        // A Codex whose program is no script, that another Codex ran with a lone command: only the
        // one program that started the server is one agent with it.
        {AgentKind::Codex, chain({"sh", server, "/usr/bin/codex", "/usr/bin/codex", "bash"}),
         Codex},
        {AgentKind::Codex, chain({"sh", server, server, "/usr/bin/codex", "bash"}), NoRunner},
        {AgentKind::Claude, chain({"sh", "claude", "claude", "/x/claude.exe"}), NoRunner},
        {AgentKind::Claude, chain({"sh", "claude", "claude", "claude", "systemd"}), NoRunner},
        {AgentKind::Claude, chain({"sh", "claude", "claude", "-bash", "tmux"}), Claude},
        {AgentKind::Claude, chain({"sh", "claude", "bash", "claude"}), Claude},
        // A Claude Code that a hook of another one ran with a lone command, below the service or
        // the system.
        {AgentKind::Claude, chain({"sh", "claude", "claude", "claude", "claude"}), Claude},
        {AgentKind::Claude, chain({"sh", "claude", "claude", "systemd"}), Claude},
        {AgentKind::Claude, chain({"sh", "claude", "claude", "claude", "claude", "systemd"}),
         Claude},
        // The service while the program that started it still runs, which the user or another
        // agent may have started.
        {AgentKind::Claude, chain({"sh", "claude", "claude", "claude", "claude", "-bash"}),
         NoRunner},
        {AgentKind::Claude, chain({"claude", "claude", "claude", "claude", "bash", "codex"}),
         Codex},
        {AgentKind::Claude, chain({"sh", "claude", "claude", "claude", "claude", "claude"}),
         Claude},
    };
    // Binds the whole row by reference first, because its address minus the start of the array
    // gives the case number for the failure message.
    for (const auto& row : cases) {
        const auto& [agent, ancestors, origin] = row;
        EXPECT_EQ(process_origin_kind(agent, ancestors), origin) << "case " << &row - cases;
    }
}

TEST(Origin, TheEnvironmentCountsOnlyWhereNobodyMayBeWatching) {
    using enum Attendance;
    // Sets the flags of three agents at once. For a Claude session its own flag is passed over and
    // codex_thread is the one named; for a Codex session, checked at the end, claude_code wins in
    // the same way.
    const HookEnv under_codex{.claude_code = true, .codex_thread = true, .antigravity_agent = true};
    // Below a terminal the flags count only when the session is unattended. Without any
    // application above, Unknown is enough, but Attended still rules them out. A runner found in
    // the chain holds even when attended, and the environment is listed as evidence only if it
    // names the same agent, as codex does and claude does not.
    const std::tuple<std::vector<Ancestor>, Attendance, std::string> cases[] = {
        {chain({"claude", terminal}), Unattended, "env:codex_thread,headless"},
        {chain({"claude", terminal}), Unknown, ""},
        {chain({"claude"}), Unknown, "env:codex_thread,chain:no_runner"},
        {chain({"claude"}), Attended, ""},
        {chain({}), Unattended, "env:codex_thread,chain:no_chain,headless"},
        {chain({"claude", "codex"}), Attended, "chain:codex,env:codex_thread"},
        {chain({"claude", "sh", "claude"}), Unattended, "chain:claude,headless"},
    };
    for (const auto& [ancestors, attendance, evidence] : cases) {
        const auto verdict =
            hook_origin_kind(AgentKind::Claude, {ancestors, under_codex}, attendance);
        // No verdict is compared as an empty string, so a row with empty evidence expects that no
        // runner is named.
        EXPECT_EQ(verdict ? text::join(verdict->evidence, ",") : "", evidence);
    }
    EXPECT_EQ(hook_origin_kind(AgentKind::Codex, {{}, under_codex}, Unknown)->runner,
              AgentKind::Claude);
}

TEST(Origin, WhoeverStartedPelkoIsNoRunner) {
    // The ids are 10 for claude, 11 for pelko and 12 for codex. Cutting at 11 drops pelko and what
    // is above it; 99 is not in the chain, so the origin stays as it was.
    const HookOrigin origin{chain({"claude", "pelko", "codex"})};
    EXPECT_EQ(hook_origin_with_pid(origin, 11).ancestors, chain({"claude"}));
    EXPECT_EQ(hook_origin_with_pid(origin, 99), origin);
}

TEST(Origin, FindsTheDesktopApplicationsFolder) {
    const std::string folder = "/u/Library/Application Support/Claude";
    // The result stops before claude-code, leaving out the version and the program. A path that
    // ends at claude-code itself gives nothing.
    EXPECT_EQ(claude_app_support_path(folder + "/claude-code/2.1/claude"), folder);
    EXPECT_EQ(claude_app_support_path(folder + "/claude-code"), std::nullopt);
    EXPECT_EQ(claude_app_support_path("/usr/lib/claude-code/claude"), std::nullopt);
}

}  // namespace
}  // namespace pelko::sessions
